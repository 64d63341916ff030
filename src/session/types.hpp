#pragma once
// What the core hands to a session and forwards into it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmar::session {

// One STUN or TURN server named by the signaling server's "connect".
struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    bool operator==(const IceServer&) const = default;
};

// An ICE candidate in the W3C candidate-init form.
struct IceCandidate {
    std::string candidate;
    std::optional<std::string> sdp_mid;
    std::optional<std::uint16_t> sdp_mline_index;
    std::optional<std::string> username_fragment;
    std::optional<std::string> url;
    bool operator==(const IceCandidate&) const = default;
};

namespace incoming {
struct Answer {
    std::string sdp;
};
struct Candidate {
    IceCandidate candidate;
};
struct End {};
}  // namespace incoming

// What the core forwards into the running session.
using Incoming = std::variant<incoming::Answer, incoming::Candidate, incoming::End>;

}  // namespace velmar::session
