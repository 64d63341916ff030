// The renderer-name rule that sends the console to Qt Quick's software scene
// graph.

#include "operator/gl_renderer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmar::console {
namespace {

TEST(GlRenderer, SoftwareRasterizersAndNoneButNotHardware) {
    struct Case {
        std::string renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", true},
        {"Gallium 0.4 on softpipe", true},
        {"Software Rasterizer", true},  // Mesa's classic swrast
        {"Mesa swrast", true},
        {"zink (Lavapipe (LLVM 15.0.6, 256 bits))", true},
        {"Google SwiftShader", true},
        {"Apple Software Renderer", true},
        {"GDI Generic", true},
        {"LLVMPIPE", true},
        {"", true},  // no context could be made current
        {"  ", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Intel(R) UHD Graphics 630)", false},  // the host's GPU
        {"SVGA3D; build: RELEASE; LLVM;", false},      // VMware's, on the host's GPU
        {"zink (NVIDIA GeForce RTX 3060)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(software_rasterizer(c.renderer), c.software) << '"' << c.renderer << '"';
}

}  // namespace
}  // namespace velmar::console
