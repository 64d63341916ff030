/*
 * Tests the tray's show and hide switching, its menu handling and its request watcher against
 * recording fakes. RecordingApp and RecordingContext append each application call and each repaint
 * to one shared Journal, so assertions compare the exact order of effects. RecordingApp keeps
 * posted operations in a queue until drain runs them, and its main flag decides whether the tray
 * acts at once or posts. The fixture clears the global tray::HIDDEN flag before and after each
 * test and gives the shared state a repaint context that writes to the journal. set_phase clears
 * the journal after its update, so only what the tested call records is compared.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/tray.hpp"
#include "ui/watcher.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;

// Application calls and repaints, in the order they happened.
struct Journal {
    std::vector<std::string> lines;
};

// The window's main loop as the tray sees it: the calling thread is not the
// main thread unless `main` says so; posted operations wait for `drain`.
struct RecordingApp : ui::AppControl {
    explicit RecordingApp(Journal& j) : journal(j) {}
    // Records only that a post happened; the operation itself waits in the queue until drain.
    void post(std::function<void()> op) override {
        journal.lines.push_back("post");
        queued.push_back(std::move(op));
    }
    void wake() override { journal.lines.push_back("wake"); }
    bool on_main_thread() const override { return main; }
    void hide() override { journal.lines.push_back("hide"); }
    void show() override { journal.lines.push_back("show"); }
    void activate() override { journal.lines.push_back("activate"); }
    void minimize() override { journal.lines.push_back("minimize"); }
    void unminimize() override { journal.lines.push_back("unminimize"); }
    void request_attention() override { journal.lines.push_back("attention"); }
    bool visible() const override { return true; }
    // Runs queued operations in the order they were posted until the queue is empty.
    void drain() {
        for (; !queued.empty(); queued.pop_front()) queued.front()();
    }
    Journal& journal;
    // False by default, so the tray treats each call as coming from another thread and posts its
    // window changes.
    bool main = false;
    std::deque<std::function<void()>> queued;
};

struct RecordingContext : state::GuiContext {
    explicit RecordingContext(Journal& j) : journal(j) {}
    void request_repaint() override { journal.lines.push_back("repaint"); }
    Journal& journal;
};

class Tray : public ::testing::Test {
  protected:
    void SetUp() override {
        // HIDDEN is one global shared by all tests, so each test starts and ends with it cleared.
        tray::HIDDEN = false;
        shared.set_ctx(std::make_shared<RecordingContext>(journal));
    }
    void TearDown() override { tray::HIDDEN = false; }

    void set_phase(state::Phase phase) {
        shared.update([&](state::View& v) { v.phase = std::move(phase); });
        journal.lines.clear();
    }

    Journal journal;
    RecordingApp app{journal};
    state::Shared shared = state::Shared::create("123456", true, false, "", "");
};

TEST_F(Tray, HideAndShowSwitchTheFlagAtOnceAndTheWindowOnTheMainThread) {
    // From another thread (the menu handler, the watcher): posted.
    tray::hide(app);
    EXPECT_TRUE(tray::HIDDEN);
    tray::show(app);
    EXPECT_FALSE(tray::HIDDEN);
    // Off the main thread the flag flips at once, but each window change is only posted: two posts
    // and no window calls until the drain.
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"post", "post"}));
    app.drain();
    // A drained show also activates the window, so it adds two calls where hide adds one.
    EXPECT_EQ(journal.lines,
              (std::vector<std::string>{"post", "post", "hide", "show", "activate"}));

    // From the frame logic: at once.
    journal.lines.clear();
    // On the main thread the same calls act directly, with no post.
    app.main = true;
    tray::hide(app);
    EXPECT_TRUE(tray::HIDDEN);
    tray::show(app);
    EXPECT_FALSE(tray::HIDDEN);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"hide", "show", "activate"}));
}

TEST_F(Tray, MenuShowBringsTheApplicationBackHiddenOrNotAndOtherIdsDoNothing) {
    tray::HIDDEN = true;
    tray::on_menu("show", app);
    EXPECT_FALSE(tray::HIDDEN);
    tray::on_menu("show", app);  // already visible: activates all the same
    // Any other id, including a label-like text and the empty id, is ignored, so the journal holds
    // only the two shows' posts and calls.
    tray::on_menu("Velmar'i aç", app);
    tray::on_menu("", app);
    app.drain();
    EXPECT_EQ(journal.lines,
              (std::vector<std::string>{"post", "post", "show", "activate", "show", "activate"}));
}

TEST_F(Tray, MenuQuitEndsTheProcessAtOnceWithStatusZero) {
    // The threadsafe style runs the death test in a freshly started copy of the test binary, so
    // the exit happens outside the process that runs the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(tray::on_menu("quit", app), ::testing::ExitedWithCode(0), "");
}

// The watcher acts only when HIDDEN is set and the phase is a waiting request; every other pairing
// must leave both the journal and the flag untouched.
TEST_F(Tray, WatcherShowsOnlyAHiddenApplicationWithARequestWaiting) {
    const state::Asking asking{"s-1", "Destek", std::chrono::steady_clock::now() + 60s};
    struct Case {
        const char* name;
        bool hidden;
        state::Phase phase;
        bool acts;
    } cases[] = {
        {"hidden, asking", true, asking, true},
        {"hidden, ready", true, state::Ready{}, false},
        {"hidden, connecting", true, state::Connecting{}, false},
        {"hidden, connected", true, state::Connected{"Destek"}, false},
        {"hidden, unreachable", true, state::Unreachable{}, false},
        {"shown (or hidden by the user), asking", false, asking, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_phase(c.phase);
        tray::HIDDEN = c.hidden;
        // watch_once reports whether it acted.
        EXPECT_EQ(tray::watch_once(shared, app), c.acts);
        app.drain();
        if (c.acts) {
            // Showing is posted before the repaint, so the frame that the
            // repaint asks for meets a visible window.
            EXPECT_EQ(journal.lines, (std::vector<std::string>{"post", "post", "repaint", "show",
                                                               "activate", "attention"}));
            // Acting clears HIDDEN, since the window is now shown.
            EXPECT_FALSE(tray::HIDDEN);
        } else {
            EXPECT_TRUE(journal.lines.empty());
            // When it does not act, the flag is left as each case set it.
            EXPECT_EQ(tray::HIDDEN, c.hidden);
        }
    }
}

// After acting, HIDDEN is false, so a second pass over the same request does nothing; hiding again
// arms the watcher for one more show.
TEST_F(Tray, WatcherActsOncePerHideAndNotWhileTheWindowIsUp) {
    set_phase(state::Asking{"s-2", "Destek", std::chrono::steady_clock::now() + 60s});
    app.main = true;  // runs at once: the journal shows the order of effects
    tray::HIDDEN = true;
    EXPECT_TRUE(tray::watch_once(shared, app));
    EXPECT_FALSE(tray::watch_once(shared, app));  // the same request, window up
    tray::hide(app);                              // the customer closes it again
    EXPECT_TRUE(tray::watch_once(shared, app));
    // With main set the effects run inline: show, activate and attention come before the repaint,
    // and the hide between the two passes is the only other call.
    EXPECT_EQ(journal.lines,
              (std::vector<std::string>{"show", "activate", "attention", "repaint", "hide", "show",
                                        "activate", "attention", "repaint"}));
}

}  // namespace
}  // namespace velmar
