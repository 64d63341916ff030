#include "session/video_track.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "session/gst.hpp"

namespace velmar::session {
namespace {

using namespace std::chrono_literals;

// appsrc as the session configures it, draining into an appsink.
struct TrackPipeline {
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    GstElement* sink = nullptr;
    GstElement* pay = nullptr;

    TrackPipeline() {
        gst_init_once();
        pipeline = gst_parse_launch(
            "appsrc name=src is-live=true format=time do-timestamp=false "
            "caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
            "appsink name=sink sync=false async=false",
            nullptr);
        src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        pay = gst_element_factory_make("rtph264pay", nullptr);
        gst_object_ref_sink(pay);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
    }
    ~TrackPipeline() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pay);
        gst_object_unref(sink);
        gst_object_unref(src);
        gst_object_unref(pipeline);
    }

    GstClockTime running_time() const {
        GstClock* clock = gst_element_get_clock(src);
        const GstClockTime now = gst_clock_get_time(clock);
        gst_object_unref(clock);
        return now - gst_element_get_base_time(src);
    }

    GstClockTime next_pts() const {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        EXPECT_NE(sample, nullptr);
        if (!sample) return GST_CLOCK_TIME_NONE;
        const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
        return pts;
    }
};

TEST(VideoTrack, StampsEachSampleWithItsCaptureInstantAndNeverGoesBack) {
    TrackPipeline p;
    VideoTrack track(p.src, p.pay, 7);
    const std::array<std::uint8_t, 5> au{0, 0, 0, 1, 0x65};

    // Let the running time pass what the stamps subtract.
    std::this_thread::sleep_for(100ms);

    // A picture taken 40 ms ago is stamped 40 ms behind the running time,
    // not ahead of it, so the live source passes it on at once. (The lower
    // bound allows for the time between taking the instant and the stamp.)
    const auto captured = std::chrono::steady_clock::now() - 40ms;
    const GstClockTime before = p.running_time();
    ASSERT_TRUE(track.write_sample(au, captured, 33ms, 7, 102));
    const GstClockTime after = p.running_time();
    const GstClockTime first = p.next_pts();
    const GstClockTime forty = GST_MSECOND * 40;
    EXPECT_LE(first + forty, after);
    EXPECT_GE(first + forty + GST_MSECOND * 100, before);

    // An older capture instant than the last one still moves forward.
    ASSERT_TRUE(track.write_sample(au, std::chrono::steady_clock::now() - 10s, 33ms, 7, 102));
    EXPECT_EQ(p.next_pts(), first + 1);

    EXPECT_FALSE(track.write_sample(au, std::chrono::steady_clock::now(), 33ms, 8, 102));
}

}  // namespace
}  // namespace velmar::session
