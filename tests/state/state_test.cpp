/*
 * Tests `state::Shared`. `create` fills five fields and leaves the phase as Connecting, with all
 * other fields unset or false. `update` runs a mutator on the view and asks the most recently
 * registered GuiContext to repaint. Copies of a Shared share one view and one context slot. `get`
 * hands back a snapshot that later updates do not touch.
 */
#include "state/state.hpp"

#include <gtest/gtest.h>

namespace velmar {
namespace {

// Counts repaint requests so the test can see which context `update` reached.
struct CountingContext : state::GuiContext {
    int repaints = 0;
    void request_repaint() override { ++repaints; }
};

TEST(Shared, CreateFillsTheFiveGivenFieldsAndLeavesTheRestInitial) {
    auto shared = state::Shared::create("012345", true, false, "Acme", "Ayşe");
    const auto v = shared.get();
    EXPECT_EQ(v.session_password, "012345");
    EXPECT_TRUE(v.access_set);
    EXPECT_FALSE(v.autostart_enabled);
    EXPECT_EQ(v.form_company, "Acme");
    EXPECT_EQ(v.form_contact, "Ayşe");
    EXPECT_TRUE(std::holds_alternative<state::Connecting>(v.phase));
    EXPECT_FALSE(v.agent_id || v.notice || v.enroll_result || v.support_request);
    EXPECT_FALSE(v.access_locked || v.auto_accept || v.enrolling);
}

TEST(Shared, UpdateAlwaysRepaintsTheLatestRegisteredContext) {
    auto shared = state::Shared::create("000000", false, false, "", "");
    // Runs before any `set_ctx`, so no context exists to repaint, yet the change is still kept.
    shared.update(
        [](state::View& v) { v.notice = "before the window"; });  // no context: no repaint
    auto first = std::make_shared<CountingContext>();
    auto second = std::make_shared<CountingContext>();
    shared.set_ctx(first);
    // A repaint is requested even when the mutator changes nothing.
    shared.update([](state::View&) {});  // unchanged view still repaints
    shared.set_ctx(second);
    auto copy = shared;  // copies share the same parts
    // Goes through the copy, yet reaches `second`, not `first`, and changes what `shared.get()`
    // returns.
    copy.update([](state::View& v) { v.phase = state::Ready{}; });
    EXPECT_EQ(first->repaints, 1);
    EXPECT_EQ(second->repaints, 1);
    EXPECT_EQ(shared.get().notice, "before the window");
    EXPECT_TRUE(std::holds_alternative<state::Ready>(shared.get().phase));
}

TEST(Shared, GetReturnsACopyThatLaterUpdatesDoNotChange) {
    auto shared = state::Shared::create("111111", false, false, "", "");
    const auto before = shared.get();
    shared.update([](state::View& v) { v.session_password = "222222"; });
    EXPECT_EQ(before.session_password, "111111");
    EXPECT_EQ(shared.get().session_password, "222222");
}

}  // namespace
}  // namespace velmar
