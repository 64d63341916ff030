#include "operator/config.hpp"

#include <cstddef>

namespace velmar::console {

namespace assets {
extern const std::uint8_t kWindowIcon[];
extern const std::size_t kWindowIconSize;
extern const char* const kBuiltinPage;
}  // namespace assets

Result<Config> build_config() {
    Config c;
    c.product_name = "Velmar";
    c.identifier = "com.brenuk.velmar.operator";
    c.version = "0.1.0";
    const std::size_t icon_bytes = std::size_t(kWindowIconSize) * kWindowIconSize * 4;
    if (assets::kWindowIconSize != icon_bytes)
        return Error("pencere simgesi " + std::to_string(icon_bytes) + " bayt değil");
    c.window_icon_rgba.assign(assets::kWindowIcon, assets::kWindowIcon + icon_bytes);
    c.commands = {"capture", "desktop_info", "notify"};
    c.command_window = "main";
    // Fixed at build time; never derived from VL_URL, so a console pointed at
    // another server still offers the commands only to the service's pages.
    c.allowed_origins = {
        {.scheme = "https", .host = VELMAR_SERVICE_HOST_1},
        {.scheme = "https", .host = VELMAR_SERVICE_HOST_2},
        {.scheme = "https", .host = VELMAR_SERVICE_HOST_3},
        {.scheme = "http", .host = "localhost", .any_port = true},
        {.scheme = "http", .host = "127.0.0.1", .any_port = true},
    };
    c.builtin_origin = std::string("https://") + VELMAR_SERVICE_HOST_1;
    c.builtin_page = assets::kBuiltinPage;
    return c;
}

}  // namespace velmar::console
