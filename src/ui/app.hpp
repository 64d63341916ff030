#pragma once
// The customer window's application object: the state that lives across
// frames, the per-frame logic, and the screens it draws.

#include <cstdint>
#include <optional>
#include <string>

#include "state/state.hpp"
#include "ui/frame_pacer.hpp"
#include "ui/logic.hpp"
#include "ui/shell.hpp"
#include "util/channel.hpp"

namespace velmar::ui {

struct SupportForm {
    std::string company;
    std::string contact;
    std::string subject;
    std::string description;
};

// A texture the drawing code can show: the toolkit's id and its pixel size.
struct Image {
    void* id = nullptr;
    int width = 0;
    int height = 0;
};

class App {
  public:
    App(state::Shared shared, chan::Sender<state::Cmd> cmd_tx, Shell& shell, bool start_hidden,
        std::optional<Image> logo, std::string device_name);

    // The frame logic before any drawing: snapshot, menu-bar icon visibility,
    // close handling, start hidden, bringing a request forward. Returns the
    // snapshot to draw from and whether the window closes.
    struct FrameStart {
        state::View view;
        bool close = false;
    };
    FrameStart begin_frame(bool close_requested);

    // One whole frame inside the toolkit's frame: the logic, then the header
    // and the central area. Returns true when the window closes.
    bool ui(bool close_requested);

    // Controls, as the screens call them (kept apart from drawing for tests).
    void open_settings();         // "Ayarla"
    void leave_settings();        // "← Geri"
    void save_settings();         // "Kaydet"
    void send_support_request();  // "Destek iste"
    bool enroll_enabled(const state::View& view) const;
    void send_enroll();  // "Listeye kaydet"
    void ensure_support_form(const state::View& view);
    void ensure_enroll_form();
    void copy_value(const std::string& key, const std::string& value);
    // The permission card's decision for this frame: nothing when both
    // permissions are granted; the request for screen access is made at most
    // once per run.
    struct Missing {
        bool screen = false;
        bool accessibility = false;
    };
    std::optional<Missing> check_permissions();
    void send(state::Cmd cmd) const;

    // Drawing (ImGui), one function per screen part.
    void header(const state::View& view);
    void central(const state::View& view);
    void permissions();
    void waiting(const state::View& view);
    void asking(const state::View& view);
    void connected(const state::View& view);
    void settings_screen(const state::View& view);
    void settings_view(const state::View& view);
    void reg_fields();
    void enroll_card(const state::View& view);
    void value_cell(const char* label, const std::optional<std::string>& value,
                    const std::string& key);

    // Fields, in the documented order.
    state::Shared shared;
    chan::Sender<state::Cmd> cmd_tx;
    std::optional<Image> logo;
    std::optional<state::EnrollForm> enroll_form;
    std::optional<std::string> last_prompt_session_id;
    std::string new_access_password;
    std::string password_again;
    std::optional<std::string> settings_error;
    std::optional<SupportForm> support_form;
    std::string device_name;
    std::string group_name;
    std::string registration_password;
    std::optional<Copied> copied;
    bool settings_open = false;
    bool start_hidden = false;
    bool screen_access_asked = false;
    bool tray_visible = false;
    std::uint8_t hide_frames = 0;
    Layout layout;  // what the last frame's central area measured

  private:
    Shell& shell_;
    void support_card(const state::View& view);
    void id_card(const state::View& view);
};

}  // namespace velmar::ui
