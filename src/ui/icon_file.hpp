#pragma once
// The menu-bar icon's image as a file: the tray host reads the icon from a
// PNG file by theme folder and name, so the pixels are stored in a folder
// only this user can read (0700).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace velmar::tray {

struct IconFile {
    std::filesystem::path folder;  // the icon theme folder
    std::string name;              // file name without ".png"
};

// The private folder: "velmar" under $XDG_RUNTIME_DIR, or "tray" in
// `fallback` when that is unset. Made 0700 when missing, made 0700 again when
// it exists; refused when it is a symbolic link or another user's.
Result<std::filesystem::path> private_folder(const std::filesystem::path& fallback);

// Stores `width` x `height` RGBA pixels as a PNG in `folder`, under a name
// that changes with the pixels (hosts cache icons by name), and removes the
// icons of other images left there.
Result<IconFile> write_icon(const std::filesystem::path& folder, std::span<const std::uint8_t> rgba,
                            int width, int height);

// A plain 64 x 64 stand-in image: an orange disc with a white "V".
std::vector<std::uint8_t> placeholder_icon();

}  // namespace velmar::tray
