/*
 * Tests App's frame and form logic against a FakeShell that records window calls and repaint
 * delays, and an unbounded channel whose receiving end the fixture drains to see the commands App
 * sent. Each test changes the shared view through set(), drives begin_frame or a form method, then
 * checks shell calls, repaint delays, sent commands and field contents.
 */
#include "ui/app.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "fake_shell.hpp"

namespace velmar::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

struct AppTest : ::testing::Test {
    // Company "Acme" and contact "Ayşe" are what the support-request test expects to be sent, even
    // after the view changes.
    state::Shared shared = state::Shared::create("012345", false, false, "Acme", "Ayşe");
    std::pair<chan::Sender<state::Cmd>, chan::Receiver<state::Cmd>> channel =
        chan::unbounded<state::Cmd>();
    FakeShell shell;

    // "mac-mini" is the device name the settings save is expected to put into the Enroll form.
    App make(bool start_hidden = false) {
        return App(shared, channel.first, shell, start_hidden, std::nullopt, "mac-mini");
    }
    void set(auto change) {
        shared.update([&](state::View& v) { change(v); });
    }
    // Drains with try_recv until empty, so each call returns only the commands sent since the
    // previous call.
    std::vector<state::Cmd> sent() {
        std::vector<state::Cmd> out;
        while (auto c = channel.second.try_recv()) out.push_back(std::move(*c));
        return out;
    }
};

// With a stored access password, the expected sequence is: tray icon shown on the first frame, 150
// ms repaints on the first two frames, hide on the third, then start_hidden cleared so it never
// repeats.
TEST_F(AppTest, StartHiddenWithAPasswordHidesOnTheThirdFrame) {
    set([](state::View& v) { v.access_set = true; });
    App app = make(true);
    app.begin_frame(false);
    app.begin_frame(false);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"icon on"}));
    EXPECT_EQ(shell.repaints, (std::vector<Clock::duration>{150ms, 150ms}));
    app.begin_frame(false);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"icon on", "hide"}));
    EXPECT_FALSE(app.start_hidden);
    app.begin_frame(false);
    EXPECT_EQ(shell.calls.size(), 2u);  // never again
}

// Without a stored password the window is expected to minimise on the first frame rather than
// hide, with no repaint requested.
TEST_F(AppTest, StartHiddenWithoutAPasswordMinimisesOnTheFirstFrameAndKeepsRunning) {
    App app = make(true);
    EXPECT_FALSE(app.begin_frame(false).close);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"minimize"}));
    EXPECT_TRUE(shell.repaints.empty());
    app.begin_frame(false);
    EXPECT_EQ(shell.calls.size(), 1u);
}

// begin_frame(true) passes a close request; while a password is stored each request hides and
// close stays false, and once it is removed close is true and the tray icon is turned off.
TEST_F(AppTest, CloseHidesWhilePasswordStoredAndEndsOnceItIsRemoved) {
    set([](state::View& v) { v.access_set = true; });
    App app = make();
    EXPECT_FALSE(app.begin_frame(true).close);
    EXPECT_FALSE(app.begin_frame(true).close);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"icon on", "hide", "hide"}));
    set([](state::View& v) { v.access_set = false; });
    EXPECT_TRUE(app.begin_frame(true).close);
    EXPECT_EQ(shell.calls.back(), "icon off");
}

// Each frame in the Asking phase asks for a 500 ms repaint, but the window comes forward once per
// session id: "s1" again after a Ready phase brings nothing, "s2" brings it forward again.
TEST_F(AppTest, RequestBroughtForwardOncePerSessionId) {
    App app = make();
    set([](state::View& v) { v.phase = state::Asking{"s1", "Op", {}}; });
    for (int i = 0; i < 3; ++i) app.begin_frame(false);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"forward"}));
    EXPECT_EQ(shell.repaints, (std::vector<Clock::duration>{500ms, 500ms, 500ms}));
    set([](state::View& v) { v.phase = state::Ready{}; });
    app.begin_frame(false);
    set([](state::View& v) { v.phase = state::Asking{"s1", "Op", {}}; });
    app.begin_frame(false);  // the same id again: nothing more
    set([](state::View& v) { v.phase = state::Asking{"s2", "Op", {}}; });
    app.begin_frame(false);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"forward", "forward"}));
    EXPECT_EQ(app.last_prompt_session_id, "s2");
}

// By the expected counts, the screen request happens at most once, and only when screen access is
// missing on the first frame the card is shown; in the third case accessibility alone is missing
// then, so no request follows.
TEST_F(AppTest, PermissionCardAsksForScreenAccessAtMostOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, bool>> frames;  // (screen, accessibility) granted
        int requests;
    } cases[] = {
        {"both granted", {{true, true}, {true, true}}, 0},
        {"screen missing throughout", {{false, true}, {false, true}, {false, false}}, 1},
        {"only accessibility first, screen withdrawn later",
         {{true, false}, {false, false}, {false, true}},
         0},
        {"granted first, then screen missing", {{true, true}, {false, true}, {false, true}}, 1},
    };
    for (const auto& c : cases) {
        // A fresh shell and App per case, so screen_requests and repaints start from zero.
        FakeShell fresh;
        App app(shared, channel.first, fresh, false, std::nullopt, "");
        for (auto [screen, acc] : c.frames) {
            fresh.perms.screen = screen;
            fresh.perms.accessibility = acc;
            const auto missing = app.check_permissions();
            EXPECT_EQ(missing.has_value(), !(screen && acc)) << c.name;
            if (missing) {
                EXPECT_EQ(missing->screen, !screen) << c.name;
                EXPECT_EQ(fresh.repaints.back(), 1s) << c.name;
            }
        }
        EXPECT_EQ(fresh.perms.screen_requests, c.requests) << c.name;
    }
}

// The clock is set to 10 s so the label check one second later falls inside the 2 s window during
// which "Kopyalandı" shows for the copied key only.
TEST_F(AppTest, CopyPutsDigitsWithoutSpacesAndRepaintsAfterTwoSeconds) {
    App app = make();
    shell.clock = Clock::time_point{} + 10s;
    app.copy_value("id", "123 456 789");
    EXPECT_EQ(shell.copied, (std::vector<std::string>{"123456789"}));
    EXPECT_EQ(shell.repaints, (std::vector<Clock::duration>{2s}));
    EXPECT_EQ(copy_label(app.copied, "id", shell.clock + 1s), "Kopyalandı");
    EXPECT_EQ(copy_label(app.copied, "pw", shell.clock + 1s), "Kopyala");
}

// The 8-character minimum counts letters, not bytes: "ağaçlı" is 8 bytes but 6 letters and is
// refused, while eight "ş" (16 bytes) pass; a trailing space is enough for a mismatch.
TEST_F(AppTest, SettingsSaveSteps) {
    const std::string eight_two_byte = "şşşşşşşş";  // 16 bytes
    struct Case {
        std::string password, again, registration;
        std::optional<std::string> error;
        int commands;
    } cases[] = {
        {"1234567", "1234567", "", "Parola en az 8 karakter olmalı.", 0},
        {"ağaçlı", "ağaçlı", "", "Parola en az 8 karakter olmalı.", 0},  // 8 bytes, 6 letters
        {"12345678", "12345678 ", "", "Parolalar aynı değil.", 0},
        {eight_two_byte, eight_two_byte, "", std::nullopt, 1},
        {"12345678", "12345678", "kayıt", std::nullopt, 2},
    };
    for (const auto& c : cases) {
        App app = make();
        // Presetting an error shows that a successful save clears it to nullopt and a failed one
        // replaces it.
        app.settings_error = "eski";
        app.group_name = "Merkez";
        app.new_access_password = c.password;
        app.password_again = c.again;
        app.registration_password = c.registration;
        app.save_settings();
        EXPECT_EQ(app.settings_error, c.error) << c.password;
        auto cmds = sent();
        ASSERT_EQ(cmds.size(), static_cast<std::size_t>(c.commands)) << c.password;
        if (c.error) {
            // Everything stays as typed for the user to correct.
            EXPECT_EQ(app.new_access_password, c.password);
            EXPECT_EQ(app.password_again, c.again);
            EXPECT_EQ(app.registration_password, c.registration);
            continue;
        }
        // The access password goes first as SetAccess; a non-empty registration password adds
        // Enroll as the second command.
        EXPECT_EQ(std::get<state::cmd::SetAccess>(cmds[0]).access_password, c.password);
        if (c.commands == 2) {
            const auto& form = std::get<state::cmd::Enroll>(cmds[1]).form;
            EXPECT_EQ(form.device_name, "mac-mini");
            EXPECT_EQ(form.group_name, "Merkez");
            EXPECT_EQ(form.access_password, c.password);
            EXPECT_EQ(form.registration_password, "kayıt");
        }
        EXPECT_TRUE(app.new_access_password.empty());
        EXPECT_TRUE(app.password_again.empty());
        EXPECT_TRUE(app.registration_password.empty());
        EXPECT_EQ(app.device_name, "mac-mini");
        EXPECT_EQ(app.group_name, "Merkez");
    }
}

// Leaving settings clears only the two new-password fields; the registration password and the
// error stay until settings are opened again, which clears the error.
TEST_F(AppTest, BackLinkAndAyarlaKeepWhatTheyShould) {
    App app = make();
    app.open_settings();
    app.new_access_password = "abc";
    app.password_again = "abd";
    app.registration_password = "kayıt";
    app.settings_error = "Parolalar aynı değil.";
    app.leave_settings();
    EXPECT_FALSE(app.settings_open);
    EXPECT_TRUE(app.new_access_password.empty() && app.password_again.empty());
    EXPECT_EQ(app.registration_password, "kayıt");
    EXPECT_EQ(app.settings_error, "Parolalar aynı değil.");
    app.open_settings();
    EXPECT_TRUE(app.settings_open);
    EXPECT_FALSE(app.settings_error);
}

// Per the cases, enrolment needs the Ready phase, no enrolment under way and both passwords; an
// empty device name does not block it.
TEST_F(AppTest, EnrolmentEnabledOnlyWhenReadyIdleAndBothPasswordsGiven) {
    App app = make();
    unsetenv("COMPUTERNAME");
    app.ensure_enroll_form();
    EXPECT_EQ(app.enroll_form->device_name, "");  // the settings card has the computer name
    app.enroll_form->access_password = "erişim-parolası";
    app.enroll_form->registration_password = "kayıt";
    state::View v;
    v.phase = state::Ready{};
    struct Case {
        const char* name;
        std::function<void(state::View&, state::EnrollForm&)> change;
        bool enabled;
    } cases[] = {
        {"all given", [](auto&, auto&) {}, true},
        {"empty device name", [](auto&, auto& f) { f.device_name.clear(); }, true},
        {"enrolling", [](auto& v, auto&) { v.enrolling = true; }, false},
        {"connecting", [](auto& v, auto&) { v.phase = state::Connecting{}; }, false},
        {"unreachable", [](auto& v, auto&) { v.phase = state::Unreachable{}; }, false},
        {"no access password", [](auto&, auto& f) { f.access_password.clear(); }, false},
        {"no registration password", [](auto&, auto& f) { f.registration_password.clear(); },
         false},
    };
    for (const auto& c : cases) {
        state::View view = v;
        App probe = make();
        probe.enroll_form = app.enroll_form;
        c.change(view, *probe.enroll_form);
        EXPECT_EQ(probe.enroll_enabled(view), c.enabled) << c.name;
    }

    app.enroll_form->device_name = "Kasa";
    app.enroll_form->group_name = "Merkez";
    // Sending clears both passwords but keeps the device and group names for another attempt.
    app.send_enroll();
    auto cmds = sent();
    ASSERT_EQ(cmds.size(), 1u);
    const auto& form = std::get<state::cmd::Enroll>(cmds[0]).form;
    EXPECT_EQ(form.access_password, "erişim-parolası");
    EXPECT_EQ(form.registration_password, "kayıt");
    EXPECT_EQ(form.device_name, "Kasa");
    EXPECT_TRUE(app.enroll_form->access_password.empty());
    EXPECT_TRUE(app.enroll_form->registration_password.empty());
    EXPECT_EQ(app.enroll_form->group_name, "Merkez");

    // An existing form is never refilled.
    setenv("COMPUTERNAME", "Başka", 1);
    // ensure_enroll_form reads COMPUTERNAME only when no form exists yet, so only the new App sees
    // "Başka".
    app.ensure_enroll_form();
    EXPECT_EQ(app.enroll_form->device_name, "Kasa");
    App other = make();
    other.ensure_enroll_form();
    EXPECT_EQ(other.enroll_form->device_name, "Başka");
    // Unset again so later tests do not see this value.
    unsetenv("COMPUTERNAME");
}

TEST_F(AppTest, SupportRequestKeepsCompanyAndContactAndIgnoresLaterViewChanges) {
    App app = make();
    app.ensure_support_form(shared.get());
    app.support_form->subject = "Yazıcı";
    app.support_form->description = "Çıktı yok";
    set([](state::View& v) { v.form_company = "Başka firma"; });
    // The second call keeps the existing form, so the changed company in the view is not picked
    // up.
    app.ensure_support_form(shared.get());
    app.send_support_request();
    auto cmds = sent();
    ASSERT_EQ(cmds.size(), 1u);
    const auto& r = std::get<state::cmd::Request>(cmds[0]);
    EXPECT_EQ(r.company, "Acme");
    EXPECT_EQ(r.contact, "Ayşe");
    EXPECT_EQ(r.subject, "Yazıcı");
    EXPECT_EQ(r.description, "Çıktı yok");
    EXPECT_EQ(app.support_form->company, "Acme");
    EXPECT_TRUE(app.support_form->subject.empty() && app.support_form->description.empty());

    // A core that has gone: nothing is sent, the fields are emptied all the same.
    channel.second.close();
    app.support_form->subject = "tekrar";
    app.send_support_request();
    EXPECT_TRUE(app.support_form->subject.empty());
}

}  // namespace
}  // namespace velmar::ui
