// Fonts: DejaVu faces stand in for the system's Helvetica Neue and Menlo.

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ui/style.hpp"

namespace velmar::ui {

namespace {

struct Face {
    const char* name;
    const char* file;
};

constexpr const char* dejavu = "/usr/share/fonts/truetype/dejavu/";
const Face helvetica{"helvetica", "DejaVuSans.ttf"};
const Face helvetica_bold{"helvetica-bold", "DejaVuSans-Bold.ttf"};
const Face menlo_bold{"menlo-bold", "DejaVuSansMono-Bold.ttf"};
const Face menlo{"menlo", "DejaVuSansMono.ttf"};

// Turkish letters and the symbols the texts use.
const ImWchar glyph_ranges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 (· is U+00B7)
    0x0100, 0x017F,  // Latin Extended-A (ğ Ğ ı İ ş Ş)
    0x2013, 0x2014,  // – —
    0x2026, 0x2026,  // …
    0x203A, 0x203A,  // ›
    0x2190, 0x2190,  // ←
    0x2713, 0x2713,  // ✓
    0xFFFD, 0xFFFD,  // replacement character of lenient decoding
    0,
};

// The (family, size) pairs the screens draw with.
const std::map<Family, std::vector<float>> used_sizes = {
    {Family::Proportional, {12.0f, 12.5f, 13.0f, 14.0f, 16.0f, 17.0f}},
    {Family::Bold, {12.0f, 14.0f, 16.0f, 17.0f, 18.0f, 20.0f, 24.0f}},
    {Family::Num, {24.0f}},
    {Family::Monospace, {12.0f}},
};

int key_size(float size) { return static_cast<int>(std::lround(size * 100.0f)); }

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void FontSet::install(ImGuiIO& io) {
    // The faces in table order; a face that cannot be read is left out.
    for (const Face* f : {&helvetica, &helvetica_bold, &menlo_bold, &menlo}) {
        auto bytes = read_file(std::string(dejavu) + f->file);
        if (!bytes.empty()) data[f->name] = std::move(bytes);
    }
    // Family lists, first face first; "" is the toolkit's built-in font.
    auto with = [&](std::vector<std::string> names) {
        std::vector<std::string> out;
        for (auto& n : names)
            if (n.empty() || data.count(n)) out.push_back(n);
        return out;
    };
    const auto proportional = with({"helvetica", ""});
    std::map<Family, std::vector<std::string>> families = {
        {Family::Proportional, proportional},
        {Family::Bold, with({"helvetica-bold"})},
        {Family::Num, with({"menlo-bold"})},
        {Family::Monospace, with({"menlo", ""})},
    };
    for (Family f : {Family::Bold, Family::Num})
        families[f].insert(families[f].end(), proportional.begin(), proportional.end());

    io.Fonts->Clear();
    for (const auto& [family, sizes] : used_sizes) {
        for (float size : sizes) {
            ImFont* first = nullptr;
            for (const auto& name : families[family]) {
                ImFontConfig cfg;
                cfg.MergeMode = first != nullptr;
                cfg.SizePixels = size;
                cfg.OversampleH = 2;
                cfg.OversampleV = 1;
                ImFont* added;
                if (name.empty()) {
                    added = io.Fonts->AddFontDefault(&cfg);
                } else {
                    auto& bytes = data[name];
                    // The atlas points into our copy of the file, which
                    // lives as long as this set.
                    cfg.FontDataOwnedByAtlas = false;
                    added = io.Fonts->AddFontFromMemoryTTF(
                        bytes.data(), static_cast<int>(bytes.size()), size, &cfg, glyph_ranges);
                }
                if (!first) first = added;
            }
            fonts[{family, key_size(size)}] = first;
        }
    }
    io.Fonts->Build();
    io.UserData = this;
    io.FontDefault = font(Family::Proportional, body_size);
}

ImFont* font(Family family, float size) {
    const auto* set = static_cast<const FontSet*>(ImGui::GetIO().UserData);
    if (!set) return ImGui::GetIO().FontDefault;
    const auto& fonts = set->fonts;
    auto it = fonts.find({family, key_size(size)});
    if (it != fonts.end()) return it->second;
    // Nearest baked size of the family.
    ImFont* best = nullptr;
    int best_diff = 1 << 30;
    for (const auto& [k, f] : fonts) {
        if (k.first != family) continue;
        int d = std::abs(k.second - key_size(size));
        if (d < best_diff) best_diff = d, best = f;
    }
    return best ? best : ImGui::GetIO().FontDefault;
}

}  // namespace velmar::ui
