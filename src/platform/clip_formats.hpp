#pragma once
// What other programs put on the clipboard, read apart from X11: the text
// and file lists of the content types the pasteboard understands. Every byte
// here comes from another program, so nothing is trusted.

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_uri.hpp"

namespace velmar::platform::clip_formats {

// The content types, by the type the owner answered with.
enum class Format {
    latin1,              // STRING
    utf8,                // UTF8_STRING, text/plain(;charset=utf-8), TEXT
    uri_list,            // text/uri-list
    gnome_copied_files,  // x-special/gnome-copied-files
    other,
};

// STRING is Latin-1: characters beyond it become "?".
std::string to_latin1(std::string_view utf8_text);
std::string from_latin1(std::string_view bytes);

// The text of a content, always valid UTF-8; absent for types that are not
// text. Links copied as a URI list (and nothing else) are text too.
std::optional<std::string> text_of(Format format, std::string_view bytes);
// The files of a content; absent unless it is a file list of local files.
std::optional<file_uri::Paths> files_of(Format format, std::string_view bytes);

}  // namespace velmar::platform::clip_formats
