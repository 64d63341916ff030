#pragma once
// Whole-file reads and writes. Every descriptor is close-on-exec.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace velmar::file {

// Far above any file the program reads whole; a bigger one counts as unreadable.
inline constexpr std::size_t kReadLimit = 64u << 20;

// Opens `path` with open(2)'s `flags` only when what is there is a regular
// file (a symbolic link to one included), or when O_CREAT makes one. Anything
// else (a FIFO, a device, a socket, a folder) fails without being waited on:
// its status is looked at before the open, the open itself does not wait
// (O_NONBLOCK, cleared again afterwards) and the opened file is looked at once
// more. O_TRUNC takes effect only after that last look.
Result<Fd> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// The whole content of the regular file at `path`; nullopt when it cannot be
// opened as one (open_regular), cannot be read, or holds more than `max_bytes`.
std::optional<std::string> read(const std::filesystem::path& path,
                                std::size_t max_bytes = kReadLimit);

// Creates or truncates the regular file at `path` (open_regular) and writes
// `text`; new files get `mode` (before the umask).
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
