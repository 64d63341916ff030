/*
 * Checks name_video, which gives every video section of an SDP one stream and track name. It adds
 * or rewrites the a=msid line and rewrites the msid value on each a=ssrc line. Other a=ssrc lines
 * and non-video sections are left as they are.
 */
#include "session/msid.hpp"

#include <gtest/gtest.h>

namespace velmar::session::msid {
namespace {

TEST(Msid, VideoSectionsNameTheStreamAndTrack) {
    struct Case {
        const char* name;
        std::string sdp;
        std::string want;
    };
    const Case cases[] = {
        {"webrtcbin's offer: transceiver as track, msid line added after a=mid",
         "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102 103\r\na=sendonly\r\na=mid:video0\r\n"
         "a=ssrc:11 msid:screen webrtctransceiver0\r\na=ssrc:11 cname:x\r\n"
         "a=ssrc:22 msid:user123 webrtctransceiver0\r\n"
         "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application1\r\n",
         "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102 103\r\na=sendonly\r\na=mid:video0\r\n"
         "a=msid:screen screen-video\r\n"
         "a=ssrc:11 msid:screen screen-video\r\na=ssrc:11 cname:x\r\n"
         "a=ssrc:22 msid:screen screen-video\r\n"
         "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application1\r\n"},
        {"an existing msid line is rewritten, not doubled",
         "m=video 9 RTP/AVP 96\na=msid:a b\na=mid:0\n",
         "m=video 9 RTP/AVP 96\na=msid:screen screen-video\na=mid:0\n"},
        {"without a=mid the line follows m=; a last line without its ending",
         "m=video 9 RTP/AVP 96", "m=video 9 RTP/AVP 96\r\na=msid:screen screen-video"},
        {"audio and data sections are left alone",
         "m=audio 9 RTP/AVP 0\r\na=mid:0\r\na=ssrc:5 msid:x y\r\n",
         "m=audio 9 RTP/AVP 0\r\na=mid:0\r\na=ssrc:5 msid:x y\r\n"},
        {"no media at all", "v=0\r\ns=-\r\n", "v=0\r\ns=-\r\n"},
    };
    // The added a=msid line goes after a=mid, or right after m= when there is none, joined with
    // CRLF. In the third case that line itself ends without a line ending, as the input's last
    // line did.
    for (const auto& c : cases)
        EXPECT_EQ(name_video(c.sdp, "screen", "screen-video"), c.want) << c.name;
}

}  // namespace
}  // namespace velmar::session::msid
