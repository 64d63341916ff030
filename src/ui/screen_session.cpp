// The request screen (accept or reject) and the session screen.

#include <imgui.h>

#include "files/files.hpp"
#include "ui/app.hpp"
#include "ui/widgets.hpp"

namespace velmar::ui {

// std::get throws std::bad_variant_access unless the phase holds state::Asking, so this must only
// be called for the request screen. Both buttons send a command that carries the request's
// session_id, so the answer is tied to this request.
void App::asking(const state::View& view) {
    const auto& req = std::get<state::Asking>(view.phase);
    {
        Card card(rgb(colour::white), rgb(colour::orange), 2.0f, 22.0f);
        label("BAĞLANTI İSTEĞİ", 12.0f, rgb(colour::grey), Family::Bold);
        space(8.0f);
        label(req.operator_name, 24.0f, rgb(colour::text), Family::Bold);
        label("ekranınıza bağlanmak istiyor", 17.0f);
        space(12.0f);
        label(
            "Kabul ederseniz destek personeli ekranınızı görebilir, fare ve klavyenizi "
            "kullanabilir. Bağlantıyı istediğiniz an kesebilirsiniz.",
            14.0f, rgb(colour::grey));
        space(18.0f);
        columns2(
            [&] {
                if (button(secondary("Reddet"), avail())) send(state::cmd::Reject{req.session_id});
            },
            [&] {
                if (button(primary("Kabul et"), avail())) send(state::cmd::Accept{req.session_id});
            });
        space(12.0f);
        // Computed from the shell's clock on each frame that is drawn, so the countdown is only as
        // fresh as the last frame.
        label(countdown_text(req.deadline, shell_.now()), 13.0f, rgb(colour::grey));
    }
    footer("Bu isteği siz beklemiyorsanız Reddet'e basın.");
}

// Requires a Connected phase, as std::get throws otherwise. The permissions panel is drawn first
// so that it sits above the session card.
void App::connected(const state::View& view) {
    const auto& session = std::get<state::Connected>(view.phase);
    permissions();
    {
        Card card(rgb(colour::light_orange), rgb(colour::orange), 2.0f, 22.0f);
        ImFont* bf = font(Family::Bold, 12.0f);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // The row is at least 12 high, so the 12-pixel dot always fits. With a 12-point bold font,
        // FontSize is 12, so the row is 12 and the dot's centre lies at p.y + 6.
        const float row = std::max(12.0f, bf->FontSize);
        // Reserves the dot's slot in the layout; the circle drawn next at x + 6 with radius 6
        // fills exactly these 12 pixels.
        ImGui::Dummy(ImVec2(12.0f, row));
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 6.0f, p.y + row * 0.5f), 6.0f,
                                                    rgb(colour::red));
        ImGui::SameLine();
        label("BAĞLI", 12.0f, rgb(colour::red), Family::Bold);
        space(8.0f);
        label(session.operator_name, 24.0f, rgb(colour::text), Family::Bold);
        label("ekranınızı görüyor ve kullanabiliyor", 17.0f);
        space(10.0f);
        label("Yapılan her işlemi kendi ekranınızda görürsünüz.", 14.0f, rgb(colour::grey));
        // Shown when the session was set up without a prompt because of the permanent-access
        // password.
        if (view.auto_accept) {
            space(6.0f);
            label("Bu bağlantı sürekli erişim parolasıyla, onay sorulmadan kuruldu.", 13.0f,
                  rgb(colour::amber));
        }
    }
    space(16.0f);
    ButtonLook end;
    end.text = "Bağlantıyı kes";
    end.family = Family::Bold;
    end.text_colour = rgb(colour::white);
    end.fill = rgb(colour::session_button);
    end.min_size = ImVec2(avail(), 48.0f);
    // Disconnect carries no session id.
    if (button(end)) send(state::cmd::Disconnect{});

    if (view.notice) {
        space(12.0f);
        // Only notices that refer to the received-files folder get the link that opens
        // files::inbox().
        const bool folder = notice_has_folder_link(*view.notice);
        if (!folder) {
            label(*view.notice, 13.0f, rgb(colour::green));
        } else {
            // The link follows the text on its last line when it fits there.
            ImFont* f = font(Family::Proportional, 13.0f);
            const std::string link_text = "Klasörü aç";
            // Both widths are measured unwrapped in the same 13-point font as the label.
            const float link_w = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, link_text.c_str()).x;
            const float text_w =
                f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, view.notice->c_str()).x;
            label(*view.notice, 13.0f, rgb(colour::green));
            // The link joins the text only when the text, an 8-pixel gap and the link fit in one
            // line. For example, a 300-pixel notice plus 8 plus a 60-pixel link is 368, which fits
            // in 392, so SameLine applies. A notice that wraps is wider than avail(), so its link
            // always drops to the next line.
            if (text_w + 8.0f + link_w <= avail()) {
                ImGui::SameLine();
            }
            if (link(link_text, 13.0f, rgb(colour::dark_orange)))
                shell_.open(files::inbox().string());
        }
    }
    space(16.0f);
    if (view.agent_id)
        label("Bu bilgisayarın ID'si: " + group3(*view.agent_id), 13.0f, rgb(colour::grey));
    // The closing warning is chosen by whether a permanent-access password is set.
    if (!view.access_set)
        footer("Pencereyi kapatırsanız bağlantı da hemen kesilir.");
    else
        footer(
            "Pencereyi kapatırsanız program menü çubuğundaki simgede çalışmaya devam eder; "
            "bağlantı sürer.");
}

}  // namespace velmar::ui
