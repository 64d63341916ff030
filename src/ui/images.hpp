#pragma once
// The built-in images (assets/icon.png, assets/logo.png), decoded to RGBA.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmar::ui::images {

struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top down
};

// Decodes a PNG to RGBA; nothing when it does not decode.
std::optional<Rgba> decode_png(std::span<const std::uint8_t> png);

// The 64 x 64 window and menu-bar icon, and the 206 x 48 logo.
std::optional<Rgba> icon();
std::optional<Rgba> logo();

}  // namespace velmar::ui::images
