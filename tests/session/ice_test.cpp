/*
 * Checks the ICE helpers that turn WebRTC-style server URLs into URIs for a libnice agent and that
 * tie candidates to SDP media sections. turn_uri and stun_uri each map one URL to an optional URI,
 * and agent_servers folds a whole server list into one STUN URI and a list of TURN URIs. media_ids
 * reads each m-line's mid and ufrag from an SDP. render_candidate and mline_of use that list to
 * label outgoing candidates and to place incoming ones.
 */
#include "session/ice.hpp"

#include <gtest/gtest.h>

namespace velmar::session::ice {
namespace {

// Each case maps a URL and its credentials to the expected URI, or to nullopt where the URL must
// be refused. A missing port becomes 3478 for turn and 5349 for turns, and the scheme matches in
// any letter case. A transport of udp or tcp is kept, while sctp is refused.
TEST(IceServers, TurnUrlsBecomeLibniceUris) {
    struct Case {
        const char* url;
        const char* user;
        const char* pass;
        std::optional<std::string> uri;
    };
    // Escape trace: the user's ':' and '@' become %3A and %40, and the password's '/', '+', '=',
    // ':' and '?' become %2F, %2B, %3D, %3A and %3F. The port 0065535 is refused although its
    // value fits, while 65535 passes.
    const Case cases[] = {
        {"turn:turn.example.com:3478?transport=udp", "u", "p",
         "turn://u:p@turn.example.com:3478?transport=udp"},
        {"turn:turn.example.com?transport=tcp", "u", "p",
         "turn://u:p@turn.example.com:3478?transport=tcp"},
        {"turns:turn.example.com:443?transport=tcp", "u", "p",
         "turns://u:p@turn.example.com:443?transport=tcp"},
        {"turns:turn.example.com", "u", "p", "turns://u:p@turn.example.com:5349"},
        {"TURN:[2001:db8::1]:3478", "u", "p", "turn://u:p@[2001:db8::1]:3478"},
        // Characters that would break the URI are escaped.
        {"turn:h:1", "1700000000:op@x", "a/b+c=:?",
         "turn://1700000000%3Aop%40x:a%2Fb%2Bc%3D%3A%3F@h:1"},
        {"turn:h:1?transport=sctp", "u", "p", std::nullopt},
        {"turn::3478", "u", "p", std::nullopt},
        {"turn:h:12a", "u", "p", std::nullopt},
        {"stun:h:1", "u", "p", std::nullopt},
        // The server's host is never taken for user, path or another host.
        {"turn:evil@h:1", "u", "p", std::nullopt},
        {"turn:h/x:1", "u", "p", std::nullopt},
        {"turn:h\xa9:1", "u", "p", std::nullopt},
        {"turn:[::1%eth0]:1", "u", "p", std::nullopt},
        {"turn:h:65536", "u", "p", std::nullopt},
        {"turn:h:0065535", "u", "p", std::nullopt},
        {"turn:h:65535", "u", "p", "turn://u:p@h:65535"},
    };
    for (const auto& c : cases) EXPECT_EQ(turn_uri(c.url, c.user, c.pass), c.uri) << c.url;
}

TEST(IceServers, OneStunServerAndEveryTurnServer) {
    EXPECT_EQ(stun_uri("stun:stun.example.com:19302"), "stun://stun.example.com:19302");
    EXPECT_EQ(stun_uri("stun:stun.example.com"), "stun://stun.example.com:3478");
    EXPECT_EQ(stun_uri("turn:x"), std::nullopt);
    EXPECT_EQ(stun_uri("stun:a b:1"), std::nullopt);

    // Across all entries only the first stun: URL is used, here stun:a:1, so stun:b:2 and stun:c:3
    // are dropped. Every turn or turns URL takes the credentials of its own entry, and a URL of
    // another scheme, like https, is skipped.
    const std::vector<IceServer> servers = {
        {{"stun:a:1", "stun:b:2"}, "", ""},
        {{"turn:t:3?transport=udp", "turns:t:443?transport=tcp", "https://nope"}, "u", "p"},
        {{"stun:c:3"}, "", ""},
    };
    AgentServers want{"stun://a:1",
                      {"turn://u:p@t:3?transport=udp", "turns://u:p@t:443?transport=tcp"}};
    EXPECT_EQ(agent_servers(servers), want);
    EXPECT_EQ(agent_servers({}), AgentServers{});
}

// Only the video section has its own ice-ufrag, so the two sections cover both sources of a ufrag.
constexpr const char* kOffer =
    "v=0\r\n"
    "o=- 1 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=ice-ufrag:sessionufrag\r\n"
    "a=group:BUNDLE video0 application1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102 103\r\n"
    "a=ice-ufrag:VideoUfrag\r\n"
    "a=mid:video0\r\n"
    "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=mid:application1\r\n";

TEST(IceCandidates, LocalCandidateTakesMidAndUfragOfItsMline) {
    const auto ids = media_ids(kOffer);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], (MediaIds{"video0", "VideoUfrag"}));
    EXPECT_EQ(ids[1], (MediaIds{"application1", "sessionufrag"}));  // session-level fallback

    const auto c =
        render_candidate(0, "candidate:1 1 UDP 2015363327 127.0.0.1 41010 typ host", ids);
    EXPECT_EQ(c.candidate, "candidate:1 1 UDP 2015363327 127.0.0.1 41010 typ host");
    EXPECT_EQ(c.sdp_mid, "video0");
    EXPECT_EQ(c.sdp_mline_index, 0);
    EXPECT_EQ(c.username_fragment, "VideoUfrag");
    EXPECT_EQ(c.url, std::nullopt);

    // A leading a= is stripped, leaving the bare attribute value.
    const auto stripped = render_candidate(1, "a=candidate:2 1 UDP 1 10.0.0.1 9 typ host", ids);
    EXPECT_EQ(stripped.candidate, "candidate:2 1 UDP 1 10.0.0.1 9 typ host");
    EXPECT_EQ(stripped.sdp_mid, "application1");

    // An m-line index past the list leaves the mid unset but keeps the index as given.
    const auto unknown = render_candidate(5, "candidate:x", ids);
    EXPECT_EQ(unknown.sdp_mid, std::nullopt);
    EXPECT_EQ(unknown.sdp_mline_index, 5);
}

TEST(IceCandidates, RemoteCandidateFindsItsMline) {
    const auto ids = media_ids(kOffer);
    IceCandidate c;
    c.sdp_mid = "application1";
    EXPECT_EQ(mline_of(c, ids), 1u);
    c.sdp_mline_index = 0;  // the index wins
    EXPECT_EQ(mline_of(c, ids), 0u);
    IceCandidate none;
    none.sdp_mid = "nope";
    EXPECT_EQ(mline_of(none, ids), std::nullopt);
}

}  // namespace
}  // namespace velmar::session::ice
