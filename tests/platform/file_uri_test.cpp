// file:// URIs and the clipboard's file-list formats.

#include "platform/file_uri.hpp"

#include <gtest/gtest.h>

namespace velmar::platform::file_uri {
namespace {

// The path mixes non-ASCII letters, a space and the reserved characters %, # and ?. The expected
// URI therefore shows UTF-8 bytes and each reserved byte percent-encoded, and to_path must return
// exactly the same path.
TEST(FileUri, PathsAreEncodedAndDecodedBack) {
    const std::filesystem::path path = "/home/ayşe/Belgeler/rapor 100%#?.pdf";
    const auto uri = from_path(path);
    EXPECT_EQ(uri, "file:///home/ay%C5%9Fe/Belgeler/rapor%20100%25%23%3F.pdf");
    EXPECT_EQ(to_path(uri), path);
}

TEST(FileUri, OnlyLocalFileUrisArePaths) {
    struct Case {
        const char* uri;
        std::optional<std::filesystem::path> path;
    };
    // Accepted forms include an upper-case scheme, a localhost host, a single slash and lower-case
    // hex escapes. Refused forms are a foreign host, another scheme, a truncated or non-hex
    // escape, an escaped NUL, an empty or relative path and a bare path.
    const Case cases[] = {
        {"file:///tmp/a%20b", "/tmp/a b"},
        {"FILE:///tmp/x", "/tmp/x"},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"file:/tmp/x", "/tmp/x"},
        {"file:///tmp/%c4%9f", "/tmp/ğ"},
        {"file://example.com/tmp/x", std::nullopt},
        {"https://example.com/x", std::nullopt},
        {"file:///tmp/%", std::nullopt},
        {"file:///tmp/%4", std::nullopt},
        {"file:///tmp/%zz", std::nullopt},
        {"file:///tmp/a%00b", std::nullopt},
        {"file://", std::nullopt},
        {"file:tmp/x", std::nullopt},
        {"/tmp/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(to_path(c.uri), c.path) << c.uri;
}

TEST(FileUri, Lists) {
    // Two paths with a space in one show escaping in both list formats. uri_list ends every line
    // with CRLF, while the GNOME form has a leading verb line and no trailing newline.
    const Paths paths = {"/a b", "/c"};
    EXPECT_EQ(uri_list(paths), "file:///a%20b\r\nfile:///c\r\n");
    EXPECT_EQ(gnome_copied_files(paths), "copy\nfile:///a%20b\nfile:///c");
    // Parsing skips comments and blank lines and accepts bare LF endings. A list with any non-file
    // entry, or with no entries left, gives nullopt, and the GNOME verb line is optional.
    EXPECT_EQ(parse_uri_list("# comment\r\nfile:///a%20b\r\n\r\nfile:///c"), paths);
    EXPECT_EQ(parse_uri_list("file:///a\nfile:///c\n"), (Paths{"/a", "/c"}));
    EXPECT_EQ(parse_uri_list("file:///a\r\nhttp://x/\r\n"), std::nullopt);
    EXPECT_EQ(parse_uri_list("# only a comment\r\n"), std::nullopt);
    EXPECT_EQ(parse_gnome_copied_files("cut\nfile:///a%20b\nfile:///c"), paths);
    EXPECT_EQ(parse_gnome_copied_files("file:///c"), Paths{"/c"});
    EXPECT_EQ(parse_gnome_copied_files("copy\n"), std::nullopt);
}

}  // namespace
}  // namespace velmar::platform::file_uri
