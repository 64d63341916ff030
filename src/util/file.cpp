/*
 * Implements whole-file I/O on raw POSIX descriptors held by Fd. open_regular is the gate that
 * read and write pass through: it checks that the path is a regular file both before and after
 * opening, so neither call waits on a FIFO or a device. replace writes a randomly named hidden
 * temporary file beside the target, syncs it, renames it over the target and then syncs the
 * folder. remove_leftover_temps deletes files matching that same naming pattern. write_all and
 * os_error are the shared helpers for retrying writes and turning errno into an Error.
 */
#include "util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/fd.hpp"
#include "util/random.hpp"

namespace velmar::file {

namespace fs = std::filesystem;

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write with text still left would loop forever, so it fails like any error
        // other than EINTR.
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// errno is read here, so this must run right after the failing call, before anything else can
// overwrite it.
Error os_error(std::string_view what) {
    return Error(std::string(what) + ": " + std::strerror(errno));
}

namespace {

Error not_regular(const fs::path& path) { return Error(path.string() + ": not a regular file"); }

}  // namespace

Result<Fd> open_regular(const fs::path& path, int flags, mode_t mode) {
    // Refused before the open, so that no device is opened at all; the
    // checks on the opened file cover a swap in between.
    struct stat st {};
    // A failed stat (the path does not exist yet, say) falls through, so O_CREAT can still make
    // the file.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(path);
    const bool truncate = flags & O_TRUNC;
    // O_TRUNC is held back so that a non-regular file swapped in after the stat is never
    // truncated. O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
    Fd fd(::open(path.c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd.valid()) return os_error(path.string());
    if (::fstat(fd.get(), &st) != 0) return os_error(path.string());
    if (!S_ISREG(st.st_mode)) return not_regular(path);
    const int status = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK is cleared again so that later reads and writes block as usual.
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return os_error(path.string());
    if (truncate && ::ftruncate(fd.get(), 0) != 0) return os_error(path.string());
    return fd;
}

std::optional<std::string> read(const fs::path& path, std::size_t max_bytes) {
    auto fd = open_regular(path, O_RDONLY);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // A file that grows while it is read, or reports no size, stops here.
        if (static_cast<std::size_t>(n) > max_bytes - out.size()) return std::nullopt;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<void> write(const fs::path& path, std::string_view text, mode_t mode) {
    auto fd = open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!fd) return std::move(fd).error();
    if (!write_all(fd->get(), text)) return os_error(path.string());
    // A failing close is reported as a failed write.
    if (fd->release_close() != 0) return os_error(path.string());
    return success();
}

namespace {

// ".<name>.<digits>.tmp", as replace() names its temporary files.
bool is_temp_of(const std::string& candidate, const std::string& name) {
    const std::string prefix = "." + name + ".";
    const std::string suffix = ".tmp";
    // For name "cfg", ".cfg..tmp" has size 9, which is not above 5 + 4, so it is rejected; at
    // least one digit is required.
    if (candidate.size() <= prefix.size() + suffix.size()) return false;
    if (candidate.compare(0, prefix.size(), prefix) != 0) return false;
    if (candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < candidate.size() - suffix.size(); ++i)
        if (candidate[i] < '0' || candidate[i] > '9') return false;
    return true;
}

}  // namespace

void remove_leftover_temps(const fs::path& path) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    std::error_code ec;
    // Iteration stops at the first error, including a folder that cannot be opened, and no error
    // is reported.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temp_of(it->path().filename().string(), name)) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

Result<void> replace(const fs::path& path, std::string_view text, mode_t mode) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::path temp;
    int raw = -1;
    // O_EXCL makes each attempt create a fresh file; only a name collision (EEXIST) retries, and
    // any other error stops at once.
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temp =
            dir / ("." + path.filename().string() + "." + std::to_string(random::u32()) + ".tmp");
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (raw < 0 && errno != EEXIST) break;
    }
    Fd fd(raw);
    // After 16 collisions, temp names the last attempt and errno is still EEXIST.
    if (!fd.valid()) return os_error(temp.string());
    auto fail = [&](std::string_view what) {
        // os_error runs before unlink so that it reads the errno of the failed step.
        Error e = os_error(what);
        ::unlink(temp.c_str());
        return e;
    };
    // open's mode is reduced by the umask; fchmod sets exactly `mode`.
    if (::fchmod(fd.get(), mode) != 0) return fail(temp.string());
    if (!write_all(fd.get(), text)) return fail(temp.string());
    // The content is on disk before the rename lets the target name point to it.
    if (::fsync(fd.get()) != 0) return fail(temp.string());
    if (fd.release_close() != 0) return fail(temp.string());
    // On failure the temporary file is removed and the target is left as it was.
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(path.string());
    // Make the rename itself durable.
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Failing to open or sync the folder does not fail the call.
    if (dfd.valid()) ::fsync(dfd.get());
    return success();
}

}  // namespace velmar::file
