// The input task's handling of read messages: monitor choice, clipboard text,
// injection; and the "screens" message.

#include "session/input.hpp"

#include <gtest/gtest.h>

#include "clip/clip.hpp"
#include "input/apply.hpp"
#include "input/state.hpp"
#include "support/event_poster_recorder.hpp"
#include "support/pasteboard_fake.hpp"
#include "support/temp_home.hpp"

namespace velmar::session {
namespace {

using input::InputMsg;

class InputTask : public ::testing::Test {
  protected:
    // Installs the fake pasteboard and the recording poster, and resets the shared input::STATE
    // under its mutex so each test starts from a default state.
    void SetUp() override {
        clip::use_pasteboard(pasteboard);
        input::use_poster(poster);
        std::lock_guard lock(input::STATE.mutex);
        input::STATE.value = input::State{};
    }
    void TearDown() override {
        clip::use_pasteboard(nullptr);
        input::use_poster(nullptr);
    }

    // The monitor list is passed as a callback that reads it at each call, so a test can change
    // monitors between messages.
    std::optional<std::size_t> handle(InputMsg msg) {
        return handle_message(msg, area, selected, own, [this] { return monitors; });
    }

    test::TempHome home;
    std::shared_ptr<test::FakePasteboard> pasteboard = std::make_shared<test::FakePasteboard>();
    std::shared_ptr<test::RecordingPoster> poster = std::make_shared<test::RecordingPoster>();
    input::Area area{input::Rect{100, 50, 1441, 901}};
    capture::Selection selected = std::make_shared<std::atomic<std::size_t>>(0);
    clip::ChangeCount own = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::vector<capture::MonitorSummary> monitors;
};

// With two monitors, Screen{7} is clamped to the last index, 1. With no monitors, any choice falls
// to 0, even when the selection stood at 3. The log numbers monitors from one, so index 1 is
// logged as 2 and index 0 as 1.
TEST_F(InputTask, ScreenChoiceIsLimitedToTheMonitors) {
    monitors = {{1440, 900, true}, {1920, 1080, false}};
    EXPECT_EQ(handle({InputMsg::Screen{7}}), 1u);
    EXPECT_EQ(selected->load(), 1u);
    EXPECT_EQ(handle({InputMsg::Screen{0}}), 0u);
    EXPECT_EQ(selected->load(), 0u);
    monitors.clear();
    selected->store(3);
    EXPECT_EQ(handle({InputMsg::Screen{2}}), 0u);
    EXPECT_EQ(selected->load(), 0u);
    auto log = home.log_text();
    EXPECT_NE(log.find(" Operatör monitör 2 seçti\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Operatör monitör 1 seçti\n"), std::string::npos) << log;
}

TEST_F(InputTask, ClipboardTextUpTo1000000Bytes) {
    pasteboard->copy(std::string("someone else's"));
    // These five bytes are three UTF-8 characters, and the log below counts 3.
    EXPECT_EQ(handle({InputMsg::Clip{"\xc3\xa7\xc4\x9f!"}}), std::nullopt);
    EXPECT_EQ(pasteboard->content(), test::FakePasteboard::Content(std::string("çğ!")));
    // The outside copy above made the pasteboard's change count 1, so this write leaves 2 in own.
    EXPECT_EQ(own->load(), 2u);

    handle({InputMsg::Clip{""}});
    EXPECT_EQ(pasteboard->content(), test::FakePasteboard::Content(std::string()));
    EXPECT_EQ(own->load(), 3u);

    const std::string at_limit(1'000'000, 'x');
    handle({InputMsg::Clip{at_limit}});
    EXPECT_EQ(own->load(), 4u);
    // One byte over the limit is dropped: nothing is written, nothing is logged and neither count
    // moves.
    handle({InputMsg::Clip{at_limit + "x"}});
    EXPECT_EQ(own->load(), 4u);
    EXPECT_EQ(pasteboard->change_count(), 4u);

    // A failed write keeps the count and still logs.
    pasteboard->fail_writes(true);
    handle({InputMsg::Clip{"ab"}});
    EXPECT_EQ(own->load(), 4u);

    auto log = home.log_text();
    EXPECT_NE(log.find(" Pano operatörden alındı (3 karakter)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Pano operatörden alındı (0 karakter)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Pano operatörden alındı (1000000 karakter)\n"), std::string::npos);
    EXPECT_EQ(log.find("(1000001 karakter)"), std::string::npos);
    EXPECT_NE(log.find(" Pano operatörden alındı (2 karakter)\n"), std::string::npos) << log;
    // Clipboard messages post no input events.
    EXPECT_TRUE(poster->take().empty());
}

TEST_F(InputTask, InputIsAppliedOnTheCurrentArea) {
    handle({InputMsg::MouseMove{1, 0.5}});
    // The area is read at each message, so the next move lands in the new rectangle.
    area.set(input::Rect{-1440, 0, 1441, 901});
    handle({InputMsg::MouseMove{0.5, 1}});
    auto events = poster->take();
    ASSERT_EQ(events.size(), 2u);
    // A position spans width-1 and height-1 from the origin: 100 + 1*1440 = 1540 and 50 + 0.5*900
    // = 500. In the new area, -1440 + 0.5*1440 = -720 and 0 + 1*900 = 900.
    EXPECT_EQ(std::get<platform::cg::MouseEvent>(events[0]).at, (platform::cg::Point{1540, 500}));
    EXPECT_EQ(std::get<platform::cg::MouseEvent>(events[1]).at, (platform::cg::Point{-720, 900}));
    // Only a screen choice yields an index; SAS, like clipboard text, gives nullopt.
    EXPECT_EQ(handle({InputMsg::Sas{}}), std::nullopt);
}

// Keys come out sorted at every level with no whitespace, and an empty monitor list still gives
// "list":[].
TEST(ScreensMessage, SortedCompactKeys) {
    EXPECT_EQ(screens_message({{1440, 900, true}}, 0),
              R"({"cur":0,"list":[{"h":900,"primary":true,"w":1440}],"t":"screens"})");
    EXPECT_EQ(screens_message({{1440, 900, true}, {1920, 1080, false}}, 1),
              R"({"cur":1,"list":[{"h":900,"primary":true,"w":1440},)"
              R"({"h":1080,"primary":false,"w":1920}],"t":"screens"})");
    EXPECT_EQ(screens_message({}, 0), R"({"cur":0,"list":[],"t":"screens"})");
}

}  // namespace
}  // namespace velmar::session
