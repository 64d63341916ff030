// Clipboard content from another X client: the first byte picks the type the
// owner answered with, the rest is the property's bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "platform/clip_formats.hpp"
#include "platform/file_uri.hpp"
#include "util/utf8.hpp"

using namespace velmar::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto format = static_cast<clip_formats::Format>(data[0] % 5);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (auto text = clip_formats::text_of(format, bytes)) {
        VELMAR_FUZZ_CHECK(velmar::utf8::valid(*text));
        // Offered back as STRING, and read back from it.
        const auto latin1 = clip_formats::to_latin1(*text);
        VELMAR_FUZZ_CHECK(velmar::utf8::valid(clip_formats::from_latin1(latin1)));
    }
    if (auto files = clip_formats::files_of(format, bytes)) {
        VELMAR_FUZZ_CHECK(!files->empty());
        for (const auto& path : *files) {
            VELMAR_FUZZ_CHECK(path.is_absolute());
            VELMAR_FUZZ_CHECK(path.native().find('\0') == std::string::npos);
            // Our own offer of the same files must read as the same paths.
            VELMAR_FUZZ_CHECK(file_uri::to_path(file_uri::from_path(path)) == path);
        }
        VELMAR_FUZZ_CHECK(file_uri::parse_uri_list(file_uri::uri_list(*files)) == files);
        VELMAR_FUZZ_CHECK(
            file_uri::parse_gnome_copied_files(file_uri::gnome_copied_files(*files)) == files);
    }
    for (const auto& line : file_uri::lines(bytes)) file_uri::to_path(line);
    return 0;
}
