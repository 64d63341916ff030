// The settings screen: permanent access, enrolment, launch at login.

#include <imgui.h>

#include "ui/app.hpp"
#include "ui/widgets.hpp"

namespace velmar::ui {

namespace {
// Both settings cards use this margin, so they line up.
constexpr float card_margin = 20.0f;

// Draws nothing until an enrolment result exists. The pair's first member picks green for success
// or red, and the second is the message.
void enroll_status(const state::View& view) {
    if (!view.enroll_result) return;
    space(8.0f);
    status_line(view.enroll_result->first ? rgb(colour::green) : rgb(colour::red),
                view.enroll_result->second);
}
}  // namespace

// The first card is always drawn; the enrolment card only while a permanent-access password is
// set.
void App::settings_screen(const state::View& view) {
    if (link("← Geri", 13.0f, rgb(colour::grey))) leave_settings();
    space(8.0f);
    {
        Card card(rgb(colour::white), rgb(colour::border), 1.0f, card_margin);
        settings_view(view);
    }
    if (view.access_set) {
        space(12.0f);
        Card card(rgb(colour::white), rgb(colour::border), 1.0f, card_margin);
        enroll_card(view);
    }
    space(12.0f);
    // The view is const, so the checkbox works on a local copy. A click sends SetAutostart, and
    // the box shows the new state only once a later view carries it.
    bool autostart = view.autostart_enabled;
    ImGui::PushFont(font(Family::Proportional, 14.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3.0f, 3.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, rgb(colour::white));
    if (ImGui::Checkbox("Mac açılışında başlat (küçültülmüş)", &autostart))
        send(state::cmd::SetAutostart{autostart});
    ImGui::PopStyleColor();
    // The pushes above must balance: one font, two style variables (popped together here) and one
    // colour.
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    if (view.notice) {
        space(8.0f);
        label(*view.notice, 13.0f, rgb(colour::green));
    }
}

// The password fields write into the App members new_access_password, password_again and
// registration_password, which persist across frames. save_settings runs only on a press of the
// save button.
void App::settings_view(const state::View& view) {
    label("Sürekli erişim", 18.0f, rgb(colour::text), Family::Bold);
    space(6.0f);
    label(
        "Bir parola belirlerseniz destek ekibi, siz bilgisayar başında olmasanız da bu "
        "parolayla onay beklemeden bağlanabilir. Program açık olmalıdır.",
        13.0f, rgb(colour::grey));
    space(12.0f);
    if (view.access_set) {
        // While failed attempts have locked access, the status keeps its green colour but switches
        // to the locked message.
        status_line(rgb(colour::green), view.access_locked
                                            ? "Tanımlı (hatalı denemeler nedeniyle 15 dk kapalı)"
                                            : "Sürekli erişim açık");
        space(10.0f);
        if (button(secondary("Sürekli erişimi kapat"))) send(state::cmd::ClearAccess{});
        space(14.0f);
        label("Parolayı değiştir", 13.0f, rgb(colour::grey));
    }
    label("Yeni parola (en az 8 karakter)", 13.0f);
    password_field("yeni", new_access_password);
    space(6.0f);
    label("Parola tekrar", 13.0f);
    password_field("tekrar", password_again);
    space(14.0f);
    label("Destek ekibinin listesine de ekle (isteğe bağlı)", 14.0f, rgb(colour::text),
          Family::Bold);
    label(
        "Kayıt parolasını girerseniz bilgisayar bu parolayla birlikte listeye eklenir; "
        "destek ekibi tek tıkla bağlanır. Kayıt parolasını destek ekibi verir.",
        12.5f, rgb(colour::grey));
    space(6.0f);
    reg_fields();
    space(6.0f);
    label("Kayıt parolası (destek ekibinden)", 13.0f);
    password_field("kayit", registration_password);
    // settings_error, when set, appears just above the save button.
    if (settings_error) label(*settings_error, 13.0f, rgb(colour::red));
    space(8.0f);
    if (button(primary("Kaydet"))) save_settings();
    // While enrolment is running, the progress line replaces the previous result.
    if (view.enrolling) {
        space(8.0f);
        status_line(rgb(colour::amber), "Destek listesine kaydediliyor…");
    } else {
        enroll_status(view);
    }
}

// Uses the field ids "cihaz" and "grup". enroll_card reuses the same ids, but inside its own ID
// scope.
void App::reg_fields() {
    columns2(
        [&] {
            label("Cihaz adı", 13.0f);
            field("cihaz", device_name, 100);
        },
        [&] {
            label("Grup", 13.0f);
            field("grup", group_name, 100, "Ör. Merkez/Muhasebe");
        });
}

// ensure_enroll_form must run before *enroll_form is read below; the form keeps its own device
// name, group and passwords, separate from the main settings fields.
void App::enroll_card(const state::View& view) {
    label("Destek ekibinin listesine kaydet", 18.0f, rgb(colour::text), Family::Bold);
    space(6.0f);
    label(
        "Bu bilgisayar, destek ekibinin cihaz listesine sürekli erişim parolasıyla eklenir; "
        "ekip tek tıkla bağlanabilir. Kayıt parolasını destek ekibi verir.",
        13.0f, rgb(colour::grey));
    space(10.0f);
    ensure_enroll_form();
    auto& form = *enroll_form;
    // Without this scope, "cihaz", "grup" and "kayit" would share ids with the fields of the same
    // names in the first card, and the toolkit would confuse the two.
    ImGui::PushID("liste");
    columns2(
        [&] {
            label("Cihaz adı", 13.0f);
            field("cihaz", form.device_name, 100);
        },
        [&] {
            label("Grup (isteğe bağlı)", 13.0f);
            field("grup", form.group_name, 100, "Ör. Merkez/Muhasebe");
        });
    space(6.0f);
    label("Sürekli erişim parolası", 13.0f);
    password_field("erisim", form.access_password);
    space(6.0f);
    label("Kayıt parolası (destek ekibinden)", 13.0f);
    password_field("kayit", form.registration_password);
    space(10.0f);
    // The label changes while enrolment runs. enroll_enabled(view) goes to button as its third
    // argument, and send_enroll runs only when button reports a press.
    ButtonLook b = primary(view.enrolling ? "Kaydediliyor…" : "Listeye kaydet");
    b.min_size = ImVec2(avail(), 44.0f);
    if (button(b, 0.0f, enroll_enabled(view))) send_enroll();
    // Popped before enroll_status, which adds no input widgets.
    ImGui::PopID();
    enroll_status(view);
}

}  // namespace velmar::ui
