// Time and peak memory of reading one hostile JSON text, by our reader and by
// nlohmann's own, one case per process so that the peak is that reader's
// alone:
//   nested_json_parse velmar|nlohmann N [nested|duplicates]
// "nested" (the default) is "[" x N then "]" x N. "duplicates" is about 2N
// bytes: one key of N bytes holding an array of objects that each repeat a
// key, so that a reader naming each such object by its full JSON Pointer
// would store N bytes per object.
// Prints one line: reader, shape, N, bytes, accepted, seconds, peak RSS in KB.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace {

long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::string hostile_text(std::string_view shape, std::size_t n) {
    if (shape == "nested") return std::string(n, '[') + std::string(n, ']');
    constexpr std::string_view kRepeating = R"({"a":0,"a":0},)";
    std::string text = "{\"" + std::string(n, 'k') + "\":[";
    for (std::size_t i = 0; i < n / kRepeating.size(); ++i) text += kRepeating;
    return text + "{}]}";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view reader = argc > 1 ? argv[1] : "";
    const std::string_view shape = argc > 3 ? argv[3] : "nested";
    if (argc < 3 || argc > 4 || (reader != "velmar" && reader != "nlohmann") ||
        (shape != "nested" && shape != "duplicates")) {
        std::fprintf(stderr, "usage: nested_json_parse velmar|nlohmann N [nested|duplicates]\n");
        return 2;
    }
    const std::size_t n = std::strtoull(argv[2], nullptr, 10);
    const std::string text = hostile_text(shape, n);

    const auto start = std::chrono::steady_clock::now();
    bool accepted = false;
    if (reader == "velmar") {
        accepted = velmar::json::parse(text).has_value();
    } else {
        // Parsed and destroyed as a caller of nlohmann::json::parse would.
        accepted = !velmar::json::Value::parse(text, nullptr, false).is_discarded();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.*s %.*s n=%zu bytes=%zu accepted=%s seconds=%.3f peak_rss_kb=%ld\n",
                int(reader.size()), reader.data(), int(shape.size()), shape.data(), n, text.size(),
                accepted ? "yes" : "no", took.count(), peak_rss_kb());
    return 0;
}
