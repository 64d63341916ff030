#pragma once
// Everything the core task reacts to, delivered through one channel so that
// it serves one event at a time, in arrival order.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "backend/connection.hpp"
#include "state/state.hpp"
#include "util/error.hpp"

namespace velmar::backend {

namespace ev {
// The outcome of connection attempt `number`.
struct Connected {
    std::uint64_t number;
    Result<std::shared_ptr<Connection>> result;
};
struct Frame {
    std::uint64_t number;
    bool text;
    std::string data;
};
// The read side of connection `number` ended (success: closed by the server).
struct Ended {
    std::uint64_t number;
    Result<void> result;
};
struct Command {
    state::Cmd cmd;
};
struct SessionEnded {
    std::string session_id;
    bool established;
};
// Timers carry the tag they were set with; a stale tag is ignored.
struct Deadline {
    std::uint64_t tag;
};
struct OfflineTimer {
    std::uint64_t tag;
};
struct LockExpiry {
    std::uint64_t tag;
};
}  // namespace ev

struct Event {
    std::variant<ev::Connected, ev::Frame, ev::Ended, ev::Command, ev::SessionEnded, ev::Deadline,
                 ev::OfflineTimer, ev::LockExpiry>
        value;
};

}  // namespace velmar::backend
