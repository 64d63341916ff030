#pragma once
// The ICE values the signaling carries: the servers a "connect" names and
// the candidates both sides trade in "ice" messages. Plain data; the session
// takes them as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmar::signaling {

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

}  // namespace velmar::signaling
