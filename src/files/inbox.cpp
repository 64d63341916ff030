/*
 * Builds the received-files folder from USERPROFILE, then HOME, then the working folder, without
 * creating it.
 */
#include <cstdlib>

#include "files/files.hpp"

namespace velmar::files {

std::filesystem::path inbox() {
    const char* base = std::getenv("USERPROFILE");
    if (!base) base = std::getenv("HOME");
    if (!base) base = ".";
    return std::filesystem::path(base) / "Downloads" / "Velmar";
}

}  // namespace velmar::files
