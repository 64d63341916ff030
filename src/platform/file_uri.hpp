#pragma once
// file:// URIs and the two clipboard formats that carry them: text/uri-list
// (RFC 2483, CRLF-separated) and GNOME's x-special/gnome-copied-files
// ("copy" or "cut" on the first line, then one URI per line).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::platform::file_uri {

using Paths = std::vector<std::filesystem::path>;

// "file://" followed by the absolute path, every byte other than an
// unreserved character or "/" percent-encoded.
std::string from_path(const std::filesystem::path& path);

// The local path of a file URI ("file:///p", "file://localhost/p",
// "file://<this host>/p" or "file:/p"); absent for any other URI, another
// host, a malformed escape or an escaped NUL.
std::optional<std::filesystem::path> to_path(std::string_view uri);

// The non-empty, non-comment lines of a URI list (CR before LF dropped).
std::vector<std::string> lines(std::string_view list);

std::string uri_list(const Paths& paths);
std::string gnome_copied_files(const Paths& paths);

// The paths of a list whose every entry is a local file URI; absent when the
// list is empty or holds anything else (a web link is not a file).
std::optional<Paths> parse_uri_list(std::string_view list);
std::optional<Paths> parse_gnome_copied_files(std::string_view text);

}  // namespace velmar::platform::file_uri
