#pragma once
// File transfer on the session's "file" data channel.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "session/data_channel.hpp"
#include "state/state.hpp"

namespace velmar::files {

// The files last offered to the operator from the pasteboard.
struct OfferedFiles {
    std::mutex mutex;
    std::vector<std::filesystem::path> paths;
};

// Reads the "file" channel until it closes.
boost::asio::awaitable<void> handle(session::Channel file, state::Shared shared,
                                    std::shared_ptr<OfferedFiles> offered_files,
                                    std::shared_ptr<std::atomic<std::uint32_t>> own_change_count);

}  // namespace velmar::files
