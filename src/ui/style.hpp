#pragma once
// The window's palette, font families and theme.

#include <imgui.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmar::ui {

// sRGB hex colour as the toolkit's packed colour.
constexpr ImU32 rgb(std::uint32_t hex, float alpha = 1.0f) {
    return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF,
                    static_cast<int>(alpha * 255.0f + 0.5f));
}

namespace colour {
constexpr std::uint32_t orange = 0xF3751E;
constexpr std::uint32_t header_bg = 0x0B0D11;
constexpr std::uint32_t header_line = 0x2A2F38;
constexpr std::uint32_t header_text = 0x8D95A3;
constexpr std::uint32_t text = 0x16181D;
constexpr std::uint32_t grey = 0x5D6471;
constexpr std::uint32_t border = 0xE4E7EB;
constexpr std::uint32_t light_bg = 0xF3F4F6;
constexpr std::uint32_t dark_orange = 0xA8480A;
constexpr std::uint32_t white = 0xFFFFFF;
constexpr std::uint32_t green = 0x1F7A4D;
constexpr std::uint32_t red = 0xB03A2E;
constexpr std::uint32_t amber = 0xA85F0A;
constexpr std::uint32_t light_orange = 0xFFF1E5;
constexpr std::uint32_t session_button = 0x262B36;
}  // namespace colour

// Font families: the default proportional one, "bold" (headings, primary
// buttons), "num" (ID and password digits) and monospace.
enum class Family { Proportional, Bold, Num, Monospace };

// The window's fonts: one baked font per (family, size) that the screens use,
// each made of the family's faces in fallback order. Owned by the window and
// registered with the GUI context; must outlive it.
struct FontSet {
    // Installs the set in `io` and makes it the default; faces whose file
    // cannot be read are skipped.
    void install(ImGuiIO& io);

    std::map<std::string, std::vector<unsigned char>> data;  // face files
    std::map<std::pair<Family, int>, ImFont*> fonts;         // size in 1/100 points
};

// The baked font of a family at a size in points (the nearest baked size).
ImFont* font(Family family, float size);

// The light theme with the window's overrides.
void setup_theme(ImGuiStyle& style);

// The size of body text in fields: the toolkit's default text size.
constexpr float body_size = 12.5f;

}  // namespace velmar::ui
