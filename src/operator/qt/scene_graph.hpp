#pragma once
// Qt Quick's scene graph, in which Qt WebEngine draws the console's pages.

namespace velmar::console {

// Picks Qt Quick's software scene graph when the display's only OpenGL is a
// software rasterizer or none works (see operator/gl_renderer.hpp), unless
// the environment picks a backend. After the application object exists (the
// query needs the display) and before the first web profile: Qt WebEngine
// reads the choice when it starts, at the first profile, and Qt Quick at its
// first window.
void choose_scene_graph();

}  // namespace velmar::console
