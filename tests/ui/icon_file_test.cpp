/*
 * Tests the tray icon files: private_folder is expected to use XDG_RUNTIME_DIR/velmar or, when
 * that is unset, a tray folder under the given application folder, to tighten it to 0700 and to
 * refuse a symbolic link. write_icon is expected to store RGBA pixels as a 0600 PNG whose name
 * changes with the content, removing the previous file. TempDir and EnvVar scope folders and
 * environment changes to each test.
 */
#include "ui/icon_file.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace velmar {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velmar-icon-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why the writable pattern buffer is
        // passed.
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Sets an environment variable for one test and restores it afterwards.
struct EnvVar {
    EnvVar(const char* name, const char* value) : name(name) {
        if (const char* old = getenv(name)) before = old;
        // A null value means the variable is unset for the test.
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvVar() { before ? setenv(name, before->c_str(), 1) : unsetenv(name); }
    const char* name;
    std::optional<std::string> before;
};

// lstat reads the link itself rather than its target; the mask keeps the permission, setuid,
// setgid and sticky bits.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(IconFile, FolderIsPrivateUnderTheRuntimeFolderOrTheFallback) {
    TempDir runtime, app;
    {
        EnvVar env("XDG_RUNTIME_DIR", runtime.path.c_str());
        fs::create_directory(runtime.path / "velmar");
        // A folder that already exists with 0755 is expected to be tightened to 0700, not refused.
        chmod((runtime.path / "velmar").c_str(), 0755);  // left too open by someone
        auto folder = tray::private_folder(app.path);
        ASSERT_TRUE(folder) << folder.error().text();
        EXPECT_EQ(*folder, runtime.path / "velmar");
        EXPECT_EQ(mode_of(*folder), 0700u);
    }
    {
        EnvVar env("XDG_RUNTIME_DIR", nullptr);
        auto folder = tray::private_folder(app.path / "Velmar");
        ASSERT_TRUE(folder) << folder.error().text();
        EXPECT_EQ(*folder, app.path / "Velmar" / "tray");
        EXPECT_EQ(mode_of(*folder), 0700u);
    }
}

TEST(IconFile, FolderThatIsASymbolicLinkIsRefused) {
    TempDir runtime, elsewhere;
    EnvVar env("XDG_RUNTIME_DIR", runtime.path.c_str());
    chmod(elsewhere.path.c_str(), 0755);
    fs::create_directory_symlink(elsewhere.path, runtime.path / "velmar");
    EXPECT_FALSE(tray::private_folder(runtime.path));
    // The mode of the link's target stays 0755, so nothing was changed through the link.
    EXPECT_EQ(mode_of(elsewhere.path), 0755u);  // not changed through the link
}

TEST(IconFile, PixelsComeBackFromThePngAndAnotherImageReplacesTheOldFile) {
    TempDir dir;
    const auto pixels = tray::placeholder_icon();
    // 64 × 64 pixels × 4 bytes = 16384 bytes of RGBA.
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    auto icon = tray::write_icon(dir.path, pixels, 64, 64);
    ASSERT_TRUE(icon) << icon.error().text();
    const auto path = icon->folder / (icon->name + ".png");
    EXPECT_EQ(mode_of(path), 0600u);

    GError* error = nullptr;
    GdkPixbuf* back = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_TRUE(back) << error->message;
    ASSERT_EQ(gdk_pixbuf_get_width(back), 64);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(back), 4);
    // Rows can be padded past 256 bytes, so each row is compared at y × stride rather than as one
    // block.
    const int stride = gdk_pixbuf_get_rowstride(back);
    const guchar* data = gdk_pixbuf_read_pixels(back);
    for (int y = 0; y < 64; ++y)
        ASSERT_EQ(0, std::memcmp(data + y * stride, pixels.data() + y * 64 * 4, 64 * 4)) << y;
    g_object_unref(back);

    auto other = pixels;
    // Flipping one byte changes the content, which must yield a new name and remove the old file.
    other[0] ^= 0xFF;
    auto second = tray::write_icon(dir.path, other, 64, 64);
    ASSERT_TRUE(second);
    EXPECT_NE(second->name, icon->name);  // hosts cache by name
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(dir.path / (second->name + ".png")));

    // 64 × 63 × 4 = 16128 bytes, not the 16384 given, so the write is refused.
    EXPECT_FALSE(tray::write_icon(dir.path, pixels, 64, 63));  // size does not match
}

}  // namespace
}  // namespace velmar
