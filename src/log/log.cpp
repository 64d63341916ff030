#include "log/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "util/utf8.hpp"

namespace velmar::log {

namespace fs = std::filesystem;

std::mutex LOCK;

namespace {
constexpr std::uintmax_t kRotateAbove = 1'000'000;
}

fs::path home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !utf8::valid(home)) return fs::path(".");
    return fs::path(home);
}

fs::path app_dir() {
    const fs::path support = home_dir() / "Library" / "Application Support";
    const fs::path dir = support / "Velmar";
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return dir;
    const fs::path legacy = support / "Brenukvelmar";
    if (::stat(legacy.c_str(), &st) != 0) return dir;
    std::error_code ec;
    fs::rename(legacy, dir, ec);
    return ec ? legacy : dir;
}

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
    return buf;
}

void write(std::string_view text) {
    std::lock_guard lock(LOCK);
    const fs::path file = app_dir() / "agent.log";
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kRotateAbove) {
        fs::path rotated = file;
        rotated += ".1";
        fs::rename(file, rotated, ec);
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::string line = timestamp();
    line += ' ';
    line.append(text);
    line += '\n';
    // One write call per line, so the line lands whole.
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace velmar::log
