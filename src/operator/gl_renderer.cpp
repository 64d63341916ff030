#include "operator/gl_renderer.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace velmar::console {

namespace {

// Lower case, matched anywhere in the name ("llvmpipe (LLVM 15.0.6, 256
// bits)", "Gallium 0.4 on softpipe", "zink (Lavapipe ...)"); Apple's
// "Software Renderer" and Windows' own OpenGL 1.1, "GDI Generic", as well.
constexpr std::string_view kSoftware[] = {"llvmpipe",          "softpipe",    "swrast",
                                          "lavapipe",          "swiftshader", "software rasterizer",
                                          "software renderer", "gdi generic"};

}  // namespace

bool software_rasterizer(std::string_view renderer) {
    std::string name(renderer);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (name.find_first_not_of(" \t") == std::string::npos) return true;
    return std::any_of(std::begin(kSoftware), std::end(kSoftware),
                       [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

}  // namespace velmar::console
