/*
 * Checks the keyframe-request path. parse_rtcp splits a compound RTCP buffer into typed packets.
 * KeyframeRequestForwarder trims inbound messages down to PLI and FIR feedback and passes RTP and
 * all outbound traffic through unchanged. watch consumes track events to raise a shared flag and
 * log. Rtcp builds real compound buffers with the GStreamer RTCP writer, so parse_rtcp is fed
 * well-formed input of known content.
 */
#include "session/keyframe.hpp"

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest.h>

#include "session/gst.hpp"
#include "support/temp_home.hpp"
#include "util/runtime.hpp"

namespace velmar::keyframe {
namespace {

// Builds one compound RTCP buffer with GStreamer's own writer.
struct Rtcp {
    // Each kind appends one packet, in list order, so a list of kinds builds one compound buffer.
    enum Kind { RR, SR, PLI, FIR, NACK, REMB };
    static GstBuffer* build(std::initializer_list<Kind> kinds) {
        session::gst_init_once();
        GstBuffer* buf = gst_rtcp_buffer_new(1400);
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buf, GST_MAP_READWRITE, &rtcp);
        GstRTCPPacket packet;
        for (Kind k : kinds) {
            switch (k) {
                case SR:
                    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &packet);
                    gst_rtcp_packet_sr_set_sender_info(&packet, 1, 2, 3, 4, 5);
                    break;
                case RR:
                    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
                    gst_rtcp_packet_rr_set_ssrc(&packet, 7);
                    gst_rtcp_packet_add_rb(&packet, 42, 0, 0, 100, 0, 0, 0);
                    break;
                case PLI:
                    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
                    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_PLI);
                    gst_rtcp_packet_fb_set_sender_ssrc(&packet, 7);
                    gst_rtcp_packet_fb_set_media_ssrc(&packet, 42);
                    break;
                case FIR: {
                    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
                    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_FIR);
                    gst_rtcp_packet_fb_set_sender_ssrc(&packet, 7);
                    // Two FCI words hold one FIR entry: the media SSRC, then the sequence number
                    // in the top byte of the next word.
                    gst_rtcp_packet_fb_set_fci_length(&packet, 2);
                    guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
                    GST_WRITE_UINT32_BE(fci, 42);
                    GST_WRITE_UINT32_BE(fci + 4, 1u << 24);  // sequence number 1
                    break;
                }
                case NACK:
                    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &packet);
                    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_RTPFB_TYPE_NACK);
                    gst_rtcp_packet_fb_set_fci_length(&packet, 1);
                    GST_WRITE_UINT32_BE(gst_rtcp_packet_fb_get_fci(&packet), 0x00100000);
                    break;
                case REMB:
                    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
                    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_AFB);
                    // The REMB packet gets a one-word FCI with no content written; the tests look
                    // only at its type and format.
                    gst_rtcp_packet_fb_set_fci_length(&packet, 1);
                    break;
            }
        }
        gst_rtcp_buffer_unmap(&rtcp);
        return buf;
    }
    // The built buffer is released right after parsing, so the Message's packets must hold bytes
    // of their own.
    static Message message(std::initializer_list<Kind> kinds) {
        GstBuffer* buf = build(kinds);
        Message m;
        m.rtcp = parse_rtcp(buf);
        gst_buffer_unref(buf);
        return m;
    }
};

TEST(KeyframeFilter, ParsesEveryPacketOfACompoundBuffer) {
    auto m = Rtcp::message({Rtcp::SR, Rtcp::RR, Rtcp::PLI, Rtcp::NACK, Rtcp::FIR});
    ASSERT_EQ(m.rtcp.size(), 5u);
    // Types follow RTCP numbering: SR 200, RR 201, RTPFB 205 and PSFB 206, with PLI as format 1
    // and FIR as format 4.
    EXPECT_EQ(m.rtcp[0].type, 200);
    EXPECT_EQ(m.rtcp[1].type, 201);
    EXPECT_EQ(m.rtcp[2].type, 206);
    EXPECT_EQ(m.rtcp[2].fmt, 1);
    EXPECT_EQ(m.rtcp[3].type, 205);
    EXPECT_EQ(m.rtcp[4].fmt, 4);
    EXPECT_EQ(m.rtcp[4].bytes.size(), 20u);  // header 12 + one FCI entry of 8
}

// Eight arbitrary bytes yield an empty packet list.
TEST(KeyframeFilter, NotRtcpGivesNoPackets) {
    session::gst_init_once();
    const guint8 junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    GstBuffer* buf = gst_buffer_new_memdup(junk, sizeof junk);
    EXPECT_TRUE(parse_rtcp(buf).empty());
    gst_buffer_unref(buf);
}

TEST(KeyframeFilter, KeepsOnlyPliAndFirAndMarksTheMessage) {
    struct Case {
        std::initializer_list<Rtcp::Kind> in;
        std::vector<std::uint8_t> kept_fmts;  // empty: the message disappears
    };
    const Case cases[] = {
        {{Rtcp::RR, Rtcp::PLI}, {kFmtPli}},
        {{Rtcp::FIR}, {kFmtFir}},
        {{Rtcp::SR, Rtcp::PLI, Rtcp::REMB, Rtcp::FIR}, {kFmtPli, kFmtFir}},
        {{Rtcp::RR, Rtcp::SR, Rtcp::NACK}, {}},
        {{Rtcp::RR, Rtcp::REMB}, {}},
    };
    // Each case uses a fresh forwarder. A message that keeps any PLI or FIR comes out once, with
    // just those packets in their order and kKeyframeAttribute appended after the existing 9. A
    // message that keeps none yields nothing.
    for (const auto& c : cases) {
        KeyframeRequestForwarder forwarder;
        Message in = Rtcp::message(c.in);
        in.attributes = {9};
        forwarder.accept_inbound(in);
        auto out = forwarder.next_inbound();
        if (c.kept_fmts.empty()) {
            EXPECT_FALSE(out);
            continue;
        }
        ASSERT_TRUE(out);
        std::vector<std::uint8_t> fmts;
        for (const auto& p : out->rtcp) {
            EXPECT_EQ(p.type, kPayloadFeedback);
            fmts.push_back(p.fmt);
        }
        EXPECT_EQ(fmts, c.kept_fmts);
        EXPECT_EQ(out->attributes, (std::vector<int>{9, kKeyframeAttribute}));
        EXPECT_FALSE(forwarder.next_inbound());
    }
}

// Inbound messages leave in arrival order, and removing the RR-only message does not disturb that
// order. Outbound messages, RTCP included, come out exactly as given.
TEST(KeyframeFilter, RtpAndOutboundPassUnchangedInOrder) {
    KeyframeRequestForwarder forwarder;
    Message rtp1{std::vector<std::uint8_t>{0x80, 1}, {}, {}};
    Message rtp2{std::vector<std::uint8_t>{0x80, 2}, {}, {}};
    Message pli = Rtcp::message({Rtcp::PLI});
    forwarder.accept_inbound(rtp1);
    forwarder.accept_inbound(Rtcp::message({Rtcp::RR}));  // dropped
    forwarder.accept_inbound(pli);
    forwarder.accept_inbound(rtp2);
    EXPECT_EQ(forwarder.next_inbound(), rtp1);
    EXPECT_EQ(forwarder.next_inbound()->rtcp, pli.rtcp);
    EXPECT_EQ(forwarder.next_inbound(), rtp2);
    EXPECT_FALSE(forwarder.next_inbound());

    Message rr = Rtcp::message({Rtcp::RR});
    forwarder.accept_outbound(rr);
    forwarder.accept_outbound(rtp1);
    EXPECT_EQ(forwarder.next_outbound(), rr);
    EXPECT_EQ(forwarder.next_outbound(), rtp1);
    EXPECT_FALSE(forwarder.next_outbound());
}

// Wraps watch in a coroutine of its own so block_on can run it to completion.
boost::asio::awaitable<void> watch_all(chan::Receiver<TrackEvent> events,
                                       std::shared_ptr<std::atomic<bool>> wanted) {
    co_await watch(std::move(events), std::move(wanted));
}

TEST(KeyframeWatcher, SetsTheFlagAndLogsAtPowersOfTwo) {
    test::TempHome home;
    rt::Runtime runtime(2, 1);
    auto [tx, rx] = chan::unbounded<TrackEvent>();
    auto wanted = std::make_shared<std::atomic<bool>>(false);
    // Nine events are queued before the watcher runs. Each raises the count, and only counts 1, 2,
    // 4 and 8 get a log line, so 3, 5, 6, 7 and 9 must be absent.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(tx.send(TrackEvent{}).ok());
    { auto drop = std::move(tx); }  // the track is done: the watcher ends
    runtime.block_on(watch_all(std::move(rx), wanted));
    EXPECT_TRUE(wanted->load());
    const std::string log = home.log_text();
    for (int n : {1, 2, 4, 8})
        EXPECT_NE(log.find("Anahtar kare isteği alındı (toplam " + std::to_string(n) + ")\n"),
                  std::string::npos)
            << n;
    for (int n : {3, 5, 6, 7, 9})
        EXPECT_EQ(log.find("(toplam " + std::to_string(n) + ")"), std::string::npos) << n;
}

TEST(KeyframeWatcher, PowerOfTwoAtTheEdges) {
    EXPECT_FALSE(is_power_of_two(0));  // the count wraps to 0 after 2^32 requests
    // 2^31 is the largest power of two a 32-bit count reaches.
    EXPECT_TRUE(is_power_of_two(1u << 31));
    EXPECT_FALSE(is_power_of_two(0xFFFFFFFFu));
}

}  // namespace
}  // namespace velmar::keyframe
