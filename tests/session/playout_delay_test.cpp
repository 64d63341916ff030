/*
 * Checks the playout-delay RTP header extension. answered_id finds the id an SDP answer accepted
 * for it. Writer, attached to a payloader, stamps packets only once answer() has given it such an
 * id. PayloaderPipeline runs a real rtph264pay between appsrc and appsink, so the test reads the
 * extension from the payloaded packet itself.
 */
#include "session/playout_delay.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "session/gst.hpp"

namespace velmar::session::playout_delay {
namespace {

TEST(PlayoutDelay, AnswerAcceptsTheExtensionInItsFirstVideoSection) {
    const std::string ext = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
    struct Case {
        const char* name;
        std::string sdp;
        std::optional<unsigned> want;
    };
    // Only the first video section counts, and it must not be rejected with port 0. The extmap URI
    // must match exactly and the id must be nonzero. The direction may be absent or recvonly, but
    // not sendonly.
    const Case cases[] = {
        {"Chromium's answer keeps our id",
         "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
         "a=extmap:1 " +
             ext + "\r\na=recvonly\r\n",
         1},
        {"another id in the answer is the one to use",
         "m=video 9 RTP/AVP 102\na=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\n"
         "a=extmap:9 " +
             ext + "\n",
         9},
        {"a direction the answerer receives in",
         "m=video 9 RTP/AVP 102\r\na=extmap:4/recvonly " + ext + "\r\n", 4},
        {"the answerer only sends it", "m=video 9 RTP/AVP 102\r\na=extmap:4/sendonly " + ext,
         std::nullopt},
        {"not in the answer (aiortc)",
         "m=video 9 RTP/AVP 102\r\na=extmap:2 urn:ietf:params:rtp-hdrext:sdes:mid\r\n",
         std::nullopt},
        {"a longer URI that starts with ours",
         "m=video 9 RTP/AVP 102\r\na=extmap:1 " + ext + "2\r\n", std::nullopt},
        {"only in the data section",
         "m=video 9 RTP/AVP 102\r\nm=application 9 x\r\na=extmap:1 " + ext + "\r\n", std::nullopt},
        {"the video section is rejected", "m=video 0 RTP/AVP 102\r\na=extmap:1 " + ext + "\r\n",
         std::nullopt},
        {"id zero is not an id", "m=video 9 RTP/AVP 102\r\na=extmap:0 " + ext + "\r\n",
         std::nullopt},
        {"no SDP at all", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(answered_id(c.sdp), c.want) << c.name;
}

// appsrc -> rtph264pay (with the writer) -> appsink: what goes on the wire.
struct PayloaderPipeline {
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    GstElement* pay = nullptr;
    GstElement* sink = nullptr;

    explicit PayloaderPipeline(Writer& writer) {
        gst_init_once();
        // zero-latency aggregation lets the payloader push out each access unit without waiting
        // for the next. sync=false and async=false let the appsink hand over samples without
        // waiting on the clock or on preroll.
        pipeline = gst_parse_launch(
            "appsrc name=src format=time "
            "caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
            "rtph264pay name=pay aggregate-mode=zero-latency ! "
            "appsink name=sink sync=false async=false",
            nullptr);
        src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        writer.attach(pay);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    // The pipeline goes to NULL before it is released. Each element fetched by name holds a
    // reference of its own, dropped here.
    ~PayloaderPipeline() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pay);
        gst_object_unref(src);
        gst_object_unref(pipeline);
    }

    // Sends one access unit and gives the extension bytes of its packet under
    // `id` (nullopt: the packet carries none).
    std::optional<std::vector<std::uint8_t>> send_and_read(unsigned id, GstClockTime pts) {
        // A start code followed by one short NAL unit, so each push gives one sample to pull.
        const std::array<std::uint8_t, 8> au{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
        GstBuffer* in = gst_buffer_new_memdup(au.data(), au.size());
        GST_BUFFER_PTS(in) = pts;
        EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), in), GST_FLOW_OK);
        // Waits up to five seconds. On timeout the sample is null, the expectation below marks the
        // test failed, and nullopt is returned.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        EXPECT_NE(sample, nullptr);
        if (!sample) return std::nullopt;
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        std::optional<std::vector<std::uint8_t>> out;
        if (gst_rtp_buffer_map(gst_sample_get_buffer(sample), GST_MAP_READ, &rtp)) {
            gpointer data = nullptr;
            guint size = 0;
            // Reads the first one-byte-header element under id; when there is none, out stays
            // empty.
            if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, guint8(id), 0, &data, &size)) {
                auto* bytes = static_cast<std::uint8_t*>(data);
                out.emplace(bytes, bytes + size);
            }
            gst_rtp_buffer_unmap(&rtp);
        }
        gst_sample_unref(sample);
        return out;
    }
};

TEST(PlayoutDelay, PacketsCarryAZeroDelayOnlyAfterTheAnswerAcceptedIt) {
    Writer writer;
    PayloaderPipeline p(writer);
    const std::string accepted =
        "m=video 9 RTP/AVP 102\r\na=extmap:7 "
        "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n";

    // OFFER_ID is the id the offer proposed; before any answer, nothing is written under it.
    EXPECT_EQ(p.send_and_read(OFFER_ID, 0), std::nullopt) << "before any answer";
    writer.answer("m=video 9 RTP/AVP 102\r\n");
    EXPECT_FALSE(writer.writing());
    EXPECT_EQ(p.send_and_read(OFFER_ID, GST_MSECOND * 33), std::nullopt) << "not accepted";

    writer.answer(accepted);
    EXPECT_TRUE(writer.writing());
    EXPECT_EQ(p.send_and_read(7, GST_MSECOND * 66), (std::vector<std::uint8_t>{0, 0, 0}))
        << "minimum and maximum delay zero, under the answer's id";
}

}  // namespace
}  // namespace velmar::session::playout_delay
