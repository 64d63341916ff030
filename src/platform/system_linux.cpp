/*
 * Reads the executable path from the /proc/self/exe link and the host name from gethostname,
 * giving nullopt or "".
 */
#include <limits.h>
#include <unistd.h>

#include "platform/system.hpp"
#include "util/utf8.hpp"

namespace velmar::platform {

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::string computer_name() {
    // Zero-filled and one byte larger than passed, so the name always ends in a null.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return utf8::trim(utf8::lenient(buf));
}

}  // namespace velmar::platform
