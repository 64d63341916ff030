#pragma once
// Which OpenGL the console's windows would draw with. Where the only OpenGL
// is a software rasterizer (Mesa's llvmpipe on Xvfb, on many virtual machines
// and remote desktops), compositing the page through it costs the GUI thread
// and the rasterizer's threads several cores while a picture plays, and delays
// both the picture and the keys; Qt Quick's software scene graph (with
// Chromium drawing without OpenGL) does the same work on about one core.

#include <string_view>

namespace velmar::console {

// The environment settings with which the user picks Qt Quick's backend
// himself; when any is set, the console leaves the choice to Qt.
inline constexpr const char* kSceneGraphSettings[] = {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE",
                                                      "QSG_RHI_BACKEND"};

// True when `renderer` (GL_RENDERER) names a software rasterizer, or is empty:
// no OpenGL context could be made current.
bool software_rasterizer(std::string_view renderer);

}  // namespace velmar::console
