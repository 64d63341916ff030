#include "operator/qt/scene_graph.hpp"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <optional>
#include <string>

#include "operator/gl_renderer.hpp"

namespace velmar::console {

namespace {

// GL_RENDERER on the display; empty when no context can be made current. Asks
// the context that Qt WebEngine shares with its own, made when the application
// object was: that costs under a millisecond, a context of our own about five.
std::string gl_renderer() {
    std::optional<QOpenGLContext> own;
    QOpenGLContext* context = QOpenGLContext::globalShareContext();
    if (!context || !context->isValid()) {
        context = &own.emplace();
        if (!context->create()) return {};
    }
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface)) return {};
    const auto* name =
        reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
    std::string renderer = name ? name : "";
    context->doneCurrent();
    return renderer;
}

}  // namespace

void choose_scene_graph() {
    for (const char* name : kSceneGraphSettings)
        if (!qEnvironmentVariableIsEmpty(name)) return;
    // The engine then draws without OpenGL as well: it follows Qt Quick's
    // backend.
    if (software_rasterizer(gl_renderer()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace velmar::console
