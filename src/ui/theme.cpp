/*
 * Applies the window's light theme: the toolkit's light preset first, then the palette's colours
 * and flat, rounded geometry on top. ui::run calls setup_theme on the GUI style right after the
 * fonts are installed.
 */
#include "ui/style.hpp"

namespace velmar::ui {

namespace {
// Converts a palette hex value at full alpha into the float colour that the style's colour table
// holds.
ImVec4 vec(std::uint32_t hex) { return ImGui::ColorConvertU32ToFloat4(rgb(hex)); }
}  // namespace

void setup_theme(ImGuiStyle& style) {
    // The preset goes first so that every colour not overridden below keeps its light value; the
    // overrides must come after it.
    ImGui::StyleColorsLight(&style);
    style.Colors[ImGuiCol_Text] = vec(colour::text);
    style.Colors[ImGuiCol_WindowBg] = vec(colour::light_bg);
    style.Colors[ImGuiCol_ChildBg] = vec(colour::light_bg);
    style.Colors[ImGuiCol_FrameBg] = vec(colour::light_bg);
    style.Colors[ImGuiCol_Border] = vec(colour::border);
    // rgb turns the alpha into an integer: 0.35 × 255 + 0.5 = 89.75, stored as 89.
    style.Colors[ImGuiCol_TextSelectedBg] =
        ImGui::ColorConvertU32ToFloat4(rgb(colour::orange, 0.35f));
    style.Colors[ImGuiCol_CheckMark] = vec(colour::orange);
    style.Colors[ImGuiCol_NavHighlight] = vec(colour::orange);
    style.FrameRounding = 8.0f;
    style.GrabRounding = 8.0f;
    style.FrameBorderSize = 1.0f;
    style.WindowBorderSize = 0.0f;
    style.ChildBorderSize = 0.0f;
    style.WindowRounding = 0.0f;
    style.ChildRounding = 0.0f;
    // The root window has no padding; the central area pushes its own 24 and the header 20.
    style.WindowPadding = ImVec2(0.0f, 0.0f);
    // The spacing between items that the screens' own gaps add to.
    style.ItemSpacing = ImVec2(8.0f, 3.0f);
    style.ScrollbarSize = 10.0f;
    style.ScrollbarRounding = 8.0f;
}

}  // namespace velmar::ui
