// The frame: header bar and central area around the screens.

#include <imgui.h>

#include "ui/app.hpp"
#include "ui/widgets.hpp"

namespace velmar::ui {

// Builds one frame and returns true when the window should close. On close it returns before any
// window is begun, and Window::draw still renders the frame and then stops.
bool App::ui(bool close_requested) {
    auto [view, close] = begin_frame(close_requested);
    if (close) return true;

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    // The root window fills the viewport's work area with no title bar, no moving and no saved
    // position, and never comes in front of its children.
    constexpr ImGuiWindowFlags root =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar;
    ImGui::Begin("Velmar", nullptr, root);
    header(view);
    // The padding must be pushed before BeginChild. A child without a border applies WindowPadding
    // only when given AlwaysUseWindowPadding.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f, 24.0f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb(colour::light_bg));
    ImGui::BeginChild("orta", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    // This is the width inside the padding. In the 440-pixel window with no scrollbar it is 440 −
    // 2 × 24 = 392.
    layout.width = ImGui::GetContentRegionAvail().x;
    ImGui::PushItemWidth(layout.width);
    central(view);
    // The bottom margin below the last item.
    ImGui::Dummy(ImVec2(0.0f, 24.0f - ImGui::GetStyle().ItemSpacing.y));
    // Read after the frame: the loop passes the layout to its frame pacer.
    layout.content_height = ImGui::GetCursorPosY();
    layout.scroll_max = ImGui::GetScrollMaxY();
    ImGui::PopItemWidth();
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::End();
    return false;
}

// A 64-pixel dark bar with 20 pixels of side padding and no scrollbar. Its pops at the end undo
// the pushes in reverse order.
void App::header(const state::View& view) {
    constexpr float height = 64.0f;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb(colour::header_bg));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20.0f, 0.0f));
    ImGui::BeginChild("baslik", ImVec2(0.0f, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
    const float left = ImGui::GetCursorPosX();
    const float right = ImGui::GetWindowWidth() - 20.0f;
    // Places the cursor so that an item of height h is centred vertically. For the 24-pixel logo
    // the cursor goes to y = 20.
    auto centred = [&](float h) { ImGui::SetCursorPosY((height - h) * 0.5f); };

    ImGui::SetCursorPosX(left);
    if (logo) {
        centred(24.0f);
        ImGui::Image(logo->id, ImVec2(103.0f, 24.0f));
    } else {
        ImFont* f = font(Family::Bold, 20.0f);
        centred(f->FontSize);
        ImGui::PushFont(f);
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(colour::orange));
        ImGui::TextUnformatted("velmar");
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    ImGui::SameLine(0.0f, 8.0f);
    // A 1-pixel vertical line, 18 tall, centred in the bar. In screen space its top is the
    // window's y + 23.
    const ImVec2 d = ImGui::GetCursorScreenPos();
    const float top = ImGui::GetWindowPos().y + (height - 18.0f) * 0.5f;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(d.x, top), ImVec2(d.x + 1.0f, top + 18.0f),
                                              rgb(colour::header_line));
    // The line is drawn straight into the draw list and takes no layout space; this 1×1 dummy
    // moves the cursor past it so that the title follows.
    ImGui::Dummy(ImVec2(1.0f, 1.0f));
    ImGui::SameLine(0.0f, 8.0f);
    centred(14.0f);
    ImGui::PushFont(font(Family::Proportional, 14.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(colour::header_text));
    ImGui::TextUnformatted("Uzaktan destek");
    ImGui::PopStyleColor();
    ImGui::PopFont();

    // The operator login button is hidden while a request is pending or a session is open.
    const bool busy = std::holds_alternative<state::Asking>(view.phase) ||
                      std::holds_alternative<state::Connected>(view.phase);
    if (!busy) {
        ButtonLook b;
        b.text = "Operatör girişi";
        b.size = 13.0f;
        b.text_colour = rgb(colour::header_text);
        b.fill = IM_COL32(0, 0, 0, 0);
        b.border = rgb(colour::header_line);
        b.rounding = 6.0f;
        b.min_size = ImVec2(0.0f, 30.0f);
        const ImVec2 size = button_size(b);
        // Right-aligns the button against the right edge. In the 440-wide window, right is 420, so
        // a 120-wide button starts at x = 300.
        ImGui::SameLine(right - size.x, 0.0f);
        centred(size.y);
        if (button(b)) shell_.launch_console();
        // The tooltip's own padding and font are pushed around SetTooltip only.
        if (ImGui::IsItemHovered()) {
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 6.0f));
            ImGui::PushFont(font(Family::Proportional, 13.0f));
            ImGui::SetTooltip("Destek ekibi içindir");
            ImGui::PopFont();
            ImGui::PopStyleVar();
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void App::central(const state::View& view) {
    // On the main screen, the permissions panel is drawn above the waiting content.
    switch (choose_screen(view.phase, settings_open)) {
        case Screen::Request:
            asking(view);
            break;
        case Screen::Session:
            connected(view);
            break;
        case Screen::Settings:
            settings_screen(view);
            break;
        case Screen::Main:
            permissions();
            waiting(view);
            break;
    }
}

}  // namespace velmar::ui
