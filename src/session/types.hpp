#pragma once
// What the core hands to a session and forwards into it.

#include <string>
#include <variant>

#include "signaling/ice_types.hpp"

namespace velmar::session {

// The ICE servers and candidates are the signaling's own values.
using signaling::IceCandidate;
using signaling::IceServer;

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
