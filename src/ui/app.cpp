/*
 * Runs the customer window's per-frame logic and the actions behind its controls, separate from
 * the drawing code. begin_frame takes one snapshot of the shared view and uses it to sync the tray
 * icon, settle a close request, finish a hidden start and bring a new prompt forward; the drawing
 * functions then work from the returned view. Controls turn form state held on App into commands
 * sent over cmd_tx to the core, clearing the password fields once sent. Every window effect goes
 * through the Shell reference, which must outlive the App.
 */
#include "ui/app.hpp"

#include <chrono>
#include <cstdlib>

#include "util/utf8.hpp"

namespace velmar::ui {

using namespace std::chrono_literals;

App::App(state::Shared shared_, chan::Sender<state::Cmd> cmd_tx_, Shell& shell, bool start_hidden_,
         std::optional<Image> logo_, std::string device_name_)
    : shared(std::move(shared_)),
      cmd_tx(std::move(cmd_tx_)),
      logo(logo_),
      device_name(std::move(device_name_)),
      start_hidden(start_hidden_),
      shell_(shell) {}

App::FrameStart App::begin_frame(bool close_requested) {
    FrameStart out{shared.get()};
    const state::View& view = out.view;

    // tray_visible starts false, so the first frame shows the icon only when access is set, and
    // later frames call the shell only on a change.
    if (tray_visible != view.access_set) {
        shell_.set_tray_icon_visible(view.access_set);
        tray_visible = view.access_set;
    }

    // With the tray icon shown, a close request hides the window instead of closing it; without
    // the icon the window closes.
    if (close_requested) {
        if (tray_visible)
            shell_.hide_to_tray();
        else
            out.close = true;
    }

    if (start_hidden) {
        if (view.access_set) {
            // Hides only on the third frame with access set, asking for a repaint every 150 ms
            // until then: hide_frames counts 1, 2, and at 3 hide_to_tray runs. Without access
            // there is no tray icon, so the window is minimized instead.
            if (++hide_frames > 2) {
                start_hidden = false;
                shell_.hide_to_tray();
            } else {
                shell_.repaint_after(150ms);
            }
        } else {
            start_hidden = false;
            shell_.minimize();
        }
    }

    // The window is brought forward once per session id, but it repaints every 500 ms for as long
    // as the request is asked.
    if (const auto* asking = std::get_if<state::Asking>(&view.phase)) {
        if (last_prompt_session_id != asking->session_id) {
            last_prompt_session_id = asking->session_id;
            shell_.bring_forward();
        }
        shell_.repaint_after(500ms);
    }
    return out;
}

void App::send(state::Cmd cmd) const {
    // A core that has stopped drops the command; the window carries on.
    (void)cmd_tx.send(std::move(cmd));
}

void App::open_settings() {
    settings_open = true;
    settings_error.reset();
}

void App::leave_settings() {
    settings_open = false;
    new_access_password.clear();
    password_again.clear();
}

void App::save_settings() {
    constexpr std::size_t min_len = 8;
    // The length counts Unicode scalars, so 8 non-ASCII characters pass even though they take more
    // than 8 bytes.
    if (utf8::count_scalars(new_access_password) < min_len) {
        settings_error = "Parola en az " + std::to_string(min_len) + " karakter olmalı.";
        return;
    }
    if (new_access_password != password_again) {
        settings_error = "Parolalar aynı değil.";
        return;
    }
    // The fields are emptied before sending; Enroll follows SetAccess with the same new password,
    // and only when a registration password was typed.
    std::string password = std::exchange(new_access_password, {});
    password_again.clear();
    std::string registration = std::exchange(registration_password, {});
    send(state::cmd::SetAccess{password});
    if (!registration.empty())
        send(state::cmd::Enroll{{device_name, group_name, password, registration}});
    settings_error.reset();
}

void App::ensure_support_form(const state::View& view) {
    // Company and contact are taken from the view only the first time; after that the user's edits
    // are kept across frames.
    if (!support_form) support_form = SupportForm{view.form_company, view.form_contact, {}, {}};
}

void App::send_support_request() {
    if (!support_form) return;
    send(state::cmd::Request{support_form->company, support_form->contact, support_form->subject,
                             support_form->description});
    // Company and contact stay filled for the next request; only subject and description are
    // cleared.
    support_form->subject.clear();
    support_form->description.clear();
}

void App::ensure_enroll_form() {
    if (enroll_form) return;
    enroll_form = state::EnrollForm{};
    // The device name is prefilled from COMPUTERNAME only when that variable is set and is valid
    // UTF-8; otherwise it stays empty.
    const char* name = std::getenv("COMPUTERNAME");
    if (name && utf8::valid(name)) enroll_form->device_name = name;
}

bool App::enroll_enabled(const state::View& view) const {
    return !view.enrolling && std::holds_alternative<state::Ready>(view.phase) && enroll_form &&
           !enroll_form->access_password.empty() && !enroll_form->registration_password.empty();
}

void App::send_enroll() {
    if (!enroll_form) return;
    // The command takes a copy of the form before the passwords are cleared, so the sent form
    // still has them.
    state::cmd::Enroll cmd{*enroll_form};
    enroll_form->access_password.clear();
    enroll_form->registration_password.clear();
    send(std::move(cmd));
}

void App::copy_value(const std::string& key, const std::string& value) {
    shell_.copy_text(without_spaces(value));
    // Records which value was copied and when; the repaint after 2 s gives a frame in which that
    // time has passed.
    copied = Copied{key, shell_.now()};
    shell_.repaint_after(2s);
}

std::optional<App::Missing> App::check_permissions() {
    auto& perms = shell_.permissions();
    Missing missing{!perms.screen_access(), !perms.accessibility_access()};
    if (!missing.screen && !missing.accessibility) return std::nullopt;
    // The flag is set on the first frame where either permission is missing, even when only
    // accessibility is missing, so screen access is asked for at most once and only if it was
    // missing on that frame. The repaint every second lets a permission granted elsewhere show up.
    const bool asked_before = std::exchange(screen_access_asked, true);
    if (missing.screen && !asked_before) perms.request_screen_access();
    shell_.repaint_after(1s);
    return missing;
}

}  // namespace velmar::ui
