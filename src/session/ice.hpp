#pragma once
// ICE details between the W3C forms the signaling speaks and what webrtcbin
// and libnice take.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/types.hpp"

namespace velmar::session::ice {

// The servers as libnice takes them: one STUN server ("stun://host:port")
// and any number of TURN servers ("turn(s)://user:pass@host:port[?transport=..]").
// libnice keeps one STUN server; later STUN URLs are left out.
struct AgentServers {
    std::optional<std::string> stun;
    std::vector<std::string> turn;
    bool operator==(const AgentServers&) const = default;
};

// "stun:host[:port]" -> "stun://host:port"; nullopt for anything else.
std::optional<std::string> stun_uri(std::string_view url);
// "turn:host[:port][?transport=udp|tcp]" / "turns:..." -> the URI webrtcbin's
// "add-turn-server" takes, with user and password percent-encoded; nullopt
// for other schemes or transports.
std::optional<std::string> turn_uri(std::string_view url, std::string_view username,
                                    std::string_view credential);
AgentServers agent_servers(const std::vector<IceServer>& servers);

// Percent-encodes everything but RFC 3986 unreserved characters.
std::string uri_escape(std::string_view text);

// Per m-line of an SDP: its "a=mid" and its ICE user fragment (the media's own
// "a=ice-ufrag", else the session-level one).
struct MediaIds {
    std::string mid;
    std::string ufrag;
    bool operator==(const MediaIds&) const = default;
};
std::vector<MediaIds> media_ids(std::string_view sdp);

// A local candidate reported by webrtcbin (m-line index, candidate line) in
// the W3C candidate-init form.
IceCandidate render_candidate(unsigned mline, std::string_view line,
                              const std::vector<MediaIds>& ids);

// The m-line a remote candidate belongs to: its sdpMLineIndex, else the
// m-line whose mid is its sdpMid.
std::optional<unsigned> mline_of(const IceCandidate& candidate, const std::vector<MediaIds>& ids);

}  // namespace velmar::session::ice
