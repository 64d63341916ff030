#pragma once
// The console's built-in configuration: identity, version, icons, which pages
// may call the page commands, and the built-in page. Fixed at build time,
// built in memory at every start.

#include <cstdint>
#include <string>
#include <vector>

#include "operator/origin.hpp"
#include "util/error.hpp"

namespace velmar::console {

inline constexpr int kWindowIconSize = 32;

struct Config {
    std::string product_name;  // "Velmar"
    std::string identifier;    // "com.brenuk.velmar.operator"
    std::string version;       // "0.1.0"
    // Default window icon (also the menu-bar icon): 32 x 32 RGBA, row by row,
    // 4,096 bytes, not premultiplied.
    std::vector<std::uint8_t> window_icon_rgba;
    // The page commands and who may call them: these names, from the window
    // "main" only, from a frame whose origin matches one of the patterns.
    std::vector<std::string> commands;  // "capture", "desktop_info", "notify"
    std::string command_window;         // "main"
    std::vector<OriginPattern> allowed_origins;
    // The built-in web origin ("https://" + first service host); the base URL
    // when VL_URL gives none.
    std::string builtin_origin;
    // The built-in page "/index.html" (never loaded at run time).
    std::string builtin_page;
};

// Builds the configuration. Runs on the configuration thread.
Result<Config> build_config();

}  // namespace velmar::console
