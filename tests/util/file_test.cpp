// Whole-file reads and writes refuse what is not a regular file without
// waiting on it, and reads stop at their limit.

#include "util/file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/special_files.hpp"
#include "support/temp_home.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Each kind of thing that can stand at a file's path and is not a regular file.
struct NotRegular {
    const char* name;
    std::function<void(const fs::path&)> make;
};

// Each maker leaves a different non-regular thing at the path; the two links check that the kind
// of the target decides, not the link itself.
const NotRegular kNotRegular[] = {
    {"FIFO", [](const fs::path& p) { ASSERT_TRUE(test::make_fifo(p)); }},
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    {"link to a FIFO",
     [](const fs::path& p) {
         // The FIFO sits beside the path under a .fifo suffix, so the link at the path can point
         // to it.
         ASSERT_TRUE(test::make_fifo(p.string() + ".fifo"));
         fs::create_symlink(p.string() + ".fifo", p);
     }},
    {"folder", [](const fs::path& p) { fs::create_directories(p); }},
    {"socket",
     [](const fs::path& p) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // sun_path has a fixed size and needs room for a final zero byte, so the path must be
         // shorter than it, and copy writes at most one byte less.
         ASSERT_LT(p.string().size(), sizeof addr.sun_path);
         p.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
         // Binding creates the socket file at the path, and it stays there after the descriptor is
         // closed.
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(s);
     }},
};

TEST(File, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    for (const auto& kind : kNotRegular) {
        test::TempHome home;
        const fs::path path = home.path() / "f";
        kind.make(path);
        const auto status = fs::status(path).type();
        // Both results start at values the calls are expected never to produce, so a result left
        // untouched shows the call did not finish.
        auto read = std::make_shared<std::optional<std::string>>("not called");
        auto written = std::make_shared<bool>(true);
        EXPECT_TRUE(test::returns_in_time([path, read] { *read = file::read(path); })) << kind.name;
        EXPECT_TRUE(test::returns_in_time([path, written] {
            *written = file::write(path, "x").ok();
        })) << kind.name;
        EXPECT_EQ(*read, std::nullopt) << kind.name;
        EXPECT_FALSE(*written) << kind.name;
        EXPECT_EQ(fs::status(path).type(), status) << kind.name;  // left as it was
    }
}

// Reads and writes through a link reach the target, and the link is left a link.
TEST(File, ALinkToARegularFileIsFollowed) {
    test::TempHome home;
    const fs::path target = home.path() / "target";
    const fs::path link = home.path() / "link";
    ASSERT_TRUE(file::write(target, "eski içerik").ok());
    fs::create_symlink(target, link);
    EXPECT_EQ(file::read(link), "eski içerik");
    ASSERT_TRUE(file::write(link, "yeni").ok());
    EXPECT_EQ(file::read(target), "yeni");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(File, ReadStopsAtItsLimit) {
    test::TempHome home;
    const fs::path path = home.path() / "f";
    ASSERT_TRUE(file::write(path, std::string(1000, 'a')).ok());
    // The limit is inclusive: a 1000-byte file reads in full at limit 1000 and fails at 999 rather
    // than being cut short.
    EXPECT_EQ(file::read(path, 1000), std::string(1000, 'a'));
    EXPECT_EQ(file::read(path, 999), std::nullopt);
    // A file that reports no size (as /proc's do) is cut off while it is read.
    EXPECT_EQ(file::read("/proc/self/status", 10), std::nullopt);
    // With the default limit the same file reads in full.
    EXPECT_NE(file::read("/proc/self/status").value_or("").find("Name:"), std::string::npos);
}

TEST(File, WriteCreatesWithTheModeAndTruncatesOnlyARegularFile) {
    test::TempHome home;
    const fs::path path = home.path() / "f";
    ASSERT_TRUE(file::write(path, "uzun bir metin", 0600).ok());
    // Mode 0600 leaves only owner read and write among the permission bits.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A shorter write replaces the longer content entirely, so no tail of the old text is left.
    ASSERT_TRUE(file::write(path, "kısa").ok());
    EXPECT_EQ(file::read(path), "kısa");
}

}  // namespace
}  // namespace velmar
