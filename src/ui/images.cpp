/*
 * Decodes PNG bytes to RGBA with stb_image. icon and logo pass byte arrays linked into the program
 * through the same decoder and decode again on every call.
 */
#include "ui/images.hpp"

#include <stb_image.h>

#include <cstddef>
#include <memory>

namespace velmar::ui::images {

// Byte arrays generated from assets/*.png at build time (cmake/images.cmake).
extern const std::uint8_t icon_png[];
extern const std::size_t icon_png_size;
extern const std::uint8_t logo_png[];
extern const std::size_t logo_png_size;

std::optional<Rgba> decode_png(std::span<const std::uint8_t> png) {
    int w = 0, h = 0, channels = 0;
    // Asks for 4 channels, so stb converts any input to RGBA; channels gets the file's own count
    // and is not used. The unique_ptr frees stb's buffer on every path.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> data(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4),
        &stbi_image_free);
    if (!data || w <= 0 || h <= 0) return std::nullopt;
    Rgba out{w, h, {}};
    out.pixels.assign(data.get(), data.get() + static_cast<std::size_t>(w) * h * 4);
    return out;
}

std::optional<Rgba> icon() { return decode_png({icon_png, icon_png_size}); }
std::optional<Rgba> logo() { return decode_png({logo_png, logo_png_size}); }

}  // namespace velmar::ui::images
