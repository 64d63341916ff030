/*
 * Turns RGBA pixels into a PNG icon file in a per-user folder. private_folder picks the folder and
 * checks it; write_icon checks the pixel count, encodes through gdk-pixbuf, names the file by a
 * hash of size and pixels, writes it with mode 0600 and deletes other "velmar-*.png" files there.
 * write_icon neither creates nor checks its folder, so pass it what private_folder returned.
 */
#include "ui/icon_file.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "util/file.hpp"
#include "util/glib_ref.hpp"

namespace velmar::tray {

namespace fs = std::filesystem;

namespace {

// Closes the directory on every early return of private_folder; a failed open (negative fd) is not
// closed.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Width and height go in as four low-first bytes each before the pixels, so identical bytes in
// different shapes (2 x 8 versus 4 x 4) give different names; the result is 16 lowercase hex
// digits.
std::string hex_hash(std::span<const std::uint8_t> bytes, int width, int height) {
    // FNV-1a over the size and the pixels.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint8_t b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    for (int v : {width, height})
        for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(v >> (8 * i)));
    for (auto b : bytes) mix(b);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

Result<std::string> encode_png(std::span<const std::uint8_t> rgba, int width, int height) {
    // No destroy function is given, so the caller keeps ownership of the bytes; the rows are width
    // * 4 bytes long with alpha, so a 64-wide image has 256-byte rows.
    const glib::Ref<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        // Only read: the pixbuf lives no longer than this call.
        const_cast<std::uint8_t*>(rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
        width * 4, nullptr, nullptr));
    if (!pixbuf) return Error("görüntü oluşturulamadı");
    glib::Owned<gchar> buffer;
    gsize size = 0;
    glib::Owned<GError> error;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), buffer.out(), &size, "png", error.out(), nullptr))
        return Error(std::string("PNG yazılamadı: ") + (error ? error->message : "?"));
    // The buffer is binary PNG data, so its length comes from size, not from a terminator.
    return std::string(buffer.get(), size);
}

}  // namespace

Result<fs::path> private_folder(const fs::path& fallback) {
    // Only an absolute path is taken; an unset, empty or relative value falls back to fallback /
    // "tray".
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path folder =
        runtime && *runtime == '/' ? fs::path(runtime) / "velmar" : fallback / "tray";
    std::error_code ec;
    // Makes only the parents; mkdir makes the folder itself at 0700, and an existing one (EEXIST)
    // is accepted and checked below. Errors here are ignored because mkdir or open then reports
    // them.
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return file::os_error(folder.string());
    // O_NOFOLLOW fails the open when the folder is a symbolic link, and the checks below use this
    // descriptor, so they apply to the directory actually opened.
    FdCloser dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) return file::os_error(folder.string());
    struct stat st {};
    if (::fstat(dir.fd, &st) != 0) return file::os_error(folder.string());
    if (st.st_uid != ::geteuid()) return Error(folder.string() + ": başka bir kullanıcının");
    // Compares all twelve mode bits: 0755 or a sticky 01700 is set to 0700, and 0700 is left
    // alone.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.fd, 0700) != 0)
        return file::os_error(folder.string());
    return folder;
}

Result<IconFile> write_icon(const fs::path& folder, std::span<const std::uint8_t> rgba, int width,
                            int height) {
    // Needs exactly width * height * 4 bytes, 16384 for 64 x 64, multiplied in size_t.
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return Error("görüntünün boyu tutmuyor");
    // Encodes before writing anything, so a failure leaves the folder as it was.
    auto png = encode_png(rgba, width, height);
    if (!png) return std::move(png).error();
    IconFile icon{folder, "velmar-" + hex_hash(rgba, width, height)};
    const auto path = folder / (icon.name + ".png");
    if (auto written = file::replace(path, *png, 0600); !written) return std::move(written).error();
    std::error_code ec;
    // Best effort: the error_code overloads ignore listing and removal failures. The file just
    // written is kept by comparing names, and the same pixels reuse the same name.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto other = entry.path().filename().string();
        if (other != path.filename() && other.starts_with("velmar-") && other.ends_with(".png"))
            fs::remove(entry.path(), ec);
    }
    return icon;
}

std::vector<std::uint8_t> placeholder_icon() {
    constexpr int size = 64;
    // Zero-filled, so pixels outside the disc keep alpha 0.
    std::vector<std::uint8_t> px(size * size * 4, 0);
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        auto* p = &px[(y * size + x) * 4];
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = 255;
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Pixel centres are measured from (32, 32); anything farther than 31 is left
            // transparent.
            const double dx = x + 0.5 - size / 2.0, dy = y + 0.5 - size / 2.0;
            if (std::hypot(dx, dy) > size / 2.0 - 1) continue;
            // A "V": two strokes from the top corners to the bottom centre.
            const double t = (y - 16) / 32.0;
            const bool in_v = t >= 0 && t <= 1 &&
                              (std::abs(x - (18 + 14 * t)) < 4 || std::abs(x - (46 - 14 * t)) < 4);
            if (in_v)
                put(x, y, 0xFF, 0xFF, 0xFF);
            else
                put(x, y, 0xF3, 0x75, 0x1E);
        }
    }
    return px;
}

}  // namespace velmar::tray
