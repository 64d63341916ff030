#pragma once
// Whole-file reads and writes. Every descriptor is close-on-exec.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace velmar::file {

std::optional<std::string> read(const std::filesystem::path& path);

// Creates or truncates `path` and writes `text`; new files get `mode`
// (before the umask).
Result<void> write(const std::filesystem::path& path, std::string_view text, mode_t mode = 0666);

// Writes `text` to a new file beside `path`, flushes it to disk and renames it
// over `path`, so a crash leaves either the old or the new content. The file
// gets exactly `mode`.
Result<void> replace(const std::filesystem::path& path, std::string_view text, mode_t mode);

// Deletes the temporary files that replace() leaves beside `path` when the
// process dies between creating and renaming one. Only for the file's sole
// writer: another replace() in progress would lose its temporary file.
void remove_leftover_temps(const std::filesystem::path& path);

// Writes all of `text` to `fd` (retrying short writes and EINTR).
bool write_all(int fd, std::string_view text);

// "<what>: <strerror(errno)>"
Error os_error(std::string_view what);

}  // namespace velmar::file
