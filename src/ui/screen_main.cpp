// The main screen: permission card, ID and password, support request, status.

#include <imgui.h>

#include "ui/app.hpp"
#include "ui/widgets.hpp"

namespace velmar::ui {

namespace {

constexpr float card_margin = 16.0f;

// pane is appended to the settings address and is also the ImGui ID scope of its button, so each
// row needs a distinct pane.
struct PermissionRow {
    bool granted;
    const char* title;
    const char* reason;
    const char* pane;
};

}  // namespace

// Draws nothing when check_permissions has no value. The inner braces end the Card object's life
// before the 14-pixel gap below.
void App::permissions() {
    const auto missing = check_permissions();
    if (!missing) return;
    {
        Card card(rgb(colour::light_orange), rgb(colour::orange), 1.0f, card_margin);
        label("Mac izinleri gerekli", 17.0f, rgb(colour::text), Family::Bold);
        space(4.0f);
        label(
            "Destek ekibinin ekranınızı görebilmesi ve yardım edebilmesi için aşağıdaki "
            "izinleri verin. Sistem Ayarları'nda Velmar'in yanındaki anahtarı açın.",
            13.0f, rgb(colour::grey));
        // granted is the inverse of the matching missing flag.
        const PermissionRow rows[] = {
            {!missing->screen, "Ekran Kaydı", "ekranınızı görmek için", "Privacy_ScreenCapture"},
            {!missing->accessibility, "Erişilebilirlik", "fare ve klavyeyi kullanmak için",
             "Privacy_Accessibility"},
        };
        for (const auto& row : rows) {
            space(10.0f);
            const std::string text =
                std::string(row.title) + ": " + (row.granted ? "✓ Verildi" : "Gerekli");
            const ImU32 c = row.granted ? rgb(colour::grey) : rgb(colour::dark_orange);
            // The row's top-left point, shared by the label and the button.
            const float x = ImGui::GetCursorPosX();
            const float y = ImGui::GetCursorPosY();
            if (row.granted) {
                label(text, 14.0f, c, Family::Bold);
            } else {
                const ButtonLook b = secondary("Ayarları aç");
                const ImVec2 size = button_size(b);
                ImFont* f = font(Family::Bold, 14.0f);
                // Centres the label on the button's height: with a 30-pixel button and a 14-pixel
                // font, the label moves down 8.
                ImGui::SetCursorPosY(y + (size.y - f->FontSize) * 0.5f);
                // Wraps before the button and an 8-pixel gap, so a long label cannot run under the
                // button.
                ImGui::PushTextWrapPos(x + avail() - size.x - 8.0f);
                label(text, 14.0f, c, Family::Bold);
                ImGui::PopTextWrapPos();
                ImGui::SameLine();
                // Puts the button at the right edge and back at the row's top y, which the label
                // had moved down.
                ImGui::SetCursorPos(ImVec2(x + avail() - size.x, y));
                // Both rows' buttons have the same text, so the pane tells them apart.
                ImGui::PushID(row.pane);
                if (button(b))
                    shell_.open(std::string("x-apple.systempreferences:com.apple.preference."
                                            "security?") +
                                row.pane);
                ImGui::PopID();
            }
            // The reason line follows both granted and missing rows.
            label(row.reason, 12.0f, rgb(colour::grey));
        }
        if (missing->screen) {
            space(8.0f);
            label(
                "Ekran Kaydı iznini verdikten sonra macOS programı yeniden açmanızı "
                "isteyebilir; \"Çık ve Yeniden Aç\" deyin.",
                12.0f, rgb(colour::grey));
        }
    }
    space(14.0f);
}

// Draws a grey label with an optional copy button on one row, then the value in the large numeric
// font. key scopes the widget IDs and selects the copy state.
void App::value_cell(const char* label_text, const std::optional<std::string>& value,
                     const std::string& key) {
    ImGui::PushID(key.c_str());
    ImFont* lf = font(Family::Proportional, 13.0f);
    const float y = ImGui::GetCursorPosY();
    ButtonLook copy;
    copy.text = copy_label(copied, key, shell_.now());
    copy.size = 12.0f;
    copy.fill = rgb(colour::light_bg);
    copy.border = IM_COL32(0, 0, 0, 0);
    copy.rounding = 6.0f;
    copy.min_size = ImVec2(0.0f, 0.0f);
    // The row is as tall as the button when one is drawn, otherwise as tall as the label font, and
    // the label is centred in it.
    const float row = value ? button_size(copy).y : lf->FontSize;
    ImGui::SetCursorPosY(y + (row - lf->FontSize) * 0.5f);
    ImGui::PushFont(lf);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(colour::grey));
    ImGui::TextUnformatted(label_text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (value) {
        ImGui::SameLine();
        // Puts the button back at the row's top, because the label was moved down.
        ImGui::SetCursorPosY(y);
        if (button(copy)) copy_value(key, *value);
    }
    ImFont* nf = font(Family::Num, 24.0f);
    ImGui::PushFont(nf);
    if (value) {
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(colour::dark_orange));
        ImGui::TextUnformatted(value->c_str());
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(colour::border));
        // Shown when there is no value; the cell then has no copy button.
        ImGui::TextUnformatted("— — —");
    }
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::PopID();
}

void App::id_card(const state::View& view) {
    Card card(rgb(colour::white), rgb(colour::border), 1.0f, card_margin);
    columns2(
        [&] {
            std::optional<std::string> id;
            // value_cell gets the grouped form, spaces included; until agent_id is set the ID cell
            // shows dashes.
            if (view.agent_id) id = group3(*view.agent_id);
            value_cell("ID", id, "id");
        },
        [&] { value_cell("Parola", group3(view.session_password), "pw"); });
}

void App::support_card(const state::View& view) {
    Card card(rgb(colour::white), rgb(colour::border), 1.0f, card_margin);
    // The form shows until a support request exists; after that the card shows the ticket and a
    // cancel button.
    if (!view.support_request) {
        // Makes sure support_form exists before it is dereferenced.
        ensure_support_form(view);
        auto& form = *support_form;
        label("Destek talebi oluşturun", 17.0f, rgb(colour::text), Family::Bold);
        label("Tüm alanlar isteğe bağlıdır. Doldurursanız size daha hızlı yardımcı oluruz.", 12.5f,
              rgb(colour::grey));
        space(8.0f);
        columns2(
            [&] {
                label("Firma", 13.0f);
                field("firma", form.company, 100);
            },
            [&] {
                label("Adınız soyadınız", 13.0f);
                field("kisi", form.contact, 100);
            });
        space(6.0f);
        label("Konu", 13.0f);
        field("konu", form.subject, 200, "Ör. Yazıcı çıktı vermiyor");
        space(6.0f);
        label("Açıklama", 13.0f);
        multiline_field("aciklama", form.description, 2000, 3);
        space(10.0f);
        // The send button is drawn disabled in every phase other than Ready.
        const bool ready = std::holds_alternative<state::Ready>(view.phase);
        if (button(primary("Destek iste"), avail(), ready)) send_support_request();
    } else {
        label("Destek talebiniz alındı", 17.0f, rgb(colour::text), Family::Bold);
        space(4.0f);
        // Says the request is being sent until the ticket number arrives.
        label(ticket_text(*view.support_request), 13.0f, rgb(colour::grey));
        space(10.0f);
        if (button(secondary("Talebi iptal et"))) send(state::cmd::CancelRequest{});
    }
}

void App::waiting(const state::View& view) {
    id_card(view);
    space(14.0f);
    support_card(view);
    space(12.0f);

    // Ready is green and Unreachable red; every other phase counts as still connecting, in amber.
    if (std::holds_alternative<state::Ready>(view.phase))
        status_line(rgb(colour::green), "Hazır. Destek ekibi bağlanabilir.");
    else if (std::holds_alternative<state::Unreachable>(view.phase))
        status_line(rgb(colour::red),
                    "Sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edin; yeniden "
                    "deneniyor.");
    else
        status_line(rgb(colour::amber), "Sunucuya bağlanılıyor…");

    if (view.notice) {
        space(6.0f);
        label(*view.notice, 13.0f, rgb(colour::amber));
    }
    space(6.0f);

    // Bottom row.
    ImGui::PushFont(font(Family::Proportional, 13.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(colour::grey));
    ImGui::TextUnformatted(access_state_text(view).c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SameLine();
    if (link("Ayarla", 13.0f, rgb(colour::dark_orange))) open_settings();
    // The new-password link, and the dot before it, appear only in Ready.
    if (std::holds_alternative<state::Ready>(view.phase)) {
        ImGui::SameLine();
        ImGui::PushFont(font(Family::Proportional, 13.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(colour::grey));
        ImGui::TextUnformatted("·");
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::SameLine();
        if (link("Yeni parola al", 13.0f, rgb(colour::grey))) send(state::cmd::NewPassword{});
    }

    // Chosen by access_set alone: with permanent access on, closing leaves the menu-bar icon
    // running; otherwise closing ends the program.
    footer(view.access_set
               ? "Pencereyi kapatınca program menü çubuğundaki simgede çalışmaya devam eder "
                 "(sürekli erişim açık). Tamamen kapatmak için simgeye tıklayın."
               : "Pencereyi kapattığınızda program kapanır; kimse bağlanamaz.");
}

}  // namespace velmar::ui
