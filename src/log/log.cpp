/*
 * Appends time-stamped lines to agent.log in the application folder and rotates the file once it
 * passes a size limit. Each write takes LOCK and resolves app_dir anew, which may move the older
 * folder into place. It then creates the folder, rotates if needed, opens the file and appends one
 * line.
 */
#include "log/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "util/file.hpp"
#include "util/utf8.hpp"

namespace velmar::log {

namespace fs = std::filesystem;

std::mutex LOCK;

namespace {
// In bytes: a log above this is renamed to agent.log.1, replacing any earlier one, and the new
// line starts a fresh file.
constexpr std::uintmax_t kRotateAbove = 1'000'000;
}

fs::path home_dir() {
    const char* home = std::getenv("HOME");
    // With this fallback, the log lands under the current directory.
    if (!home || !utf8::valid(home)) return fs::path(".");
    return fs::path(home);
}

fs::path app_dir() {
    const fs::path support = home_dir() / "Library" / "Application Support";
    const fs::path dir = support / "Velmar";
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return dir;
    const fs::path legacy = support / "Brenukvelmar";
    // Neither folder exists, so the new name is returned without being created here.
    if (::stat(legacy.c_str(), &st) != 0) return dir;
    std::error_code ec;
    fs::rename(legacy, dir, ec);
    // If the move fails, the old folder stays in use.
    return ec ? legacy : dir;
}

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // Example: 12345 ms since the epoch gives 345, printed as ".345".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[64];
    // strftime returns 0 when it fails, and the milliseconds then start the buffer.
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
    return buf;
}

void write(std::string_view text) {
    std::lock_guard lock(LOCK);
    const fs::path path = app_dir() / "agent.log";
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kRotateAbove) {
        fs::path rotated = path;
        rotated += ".1";
        // A failed rename is ignored, and the line is then appended to the oversized file.
        fs::rename(path, rotated, ec);
    }
    // Anything but a regular file there (a FIFO would wait for a reader with
    // the lock held, stopping every thread that logs): the line is lost.
    auto fd = file::open_regular(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (!fd) return;
    std::string line = timestamp();
    line += ' ';
    line.append(text);
    line += '\n';
    // One write call per line, so the line lands whole.
    (void)file::write_all(fd->get(), line);
}

}  // namespace velmar::log
