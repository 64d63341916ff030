#include "operator/gl_renderer.hpp"

#include <algorithm>

#include "util/ascii.hpp"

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
    if (renderer.find_first_not_of(" \t") == std::string_view::npos) return true;
    return std::any_of(std::begin(kSoftware), std::end(kSoftware),
                       [&](std::string_view s) { return ascii::contains_nocase(renderer, s); });
}

}  // namespace velmar::console
