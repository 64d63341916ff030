// Frame cost of the customer window: building and rendering one frame of each
// screen (logic, layout, draw lists, OpenGL draw, glFinish) in a real GLFW
// window. Needs a display (DISPLAY), e.g. Xvfb; skipped without one.

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <memory>

#include "platform/permissions.hpp"
#include "ui/app.hpp"
#include "ui/style.hpp"

namespace velmar::ui {
namespace {

// Reports every permission as granted and ignores requests, so screens render as they would with
// access given.
struct Granted : platform::Permissions {
    bool screen_access() override { return true; }
    bool accessibility_access() override { return true; }
    void request_screen_access() override {}
};

// A shell whose side effects do nothing, so a frame costs only logic and drawing; now() reads the
// real clock.
struct QuietShell : Shell {
    Granted perms;
    Clock::time_point now() const override { return Clock::now(); }
    void repaint_after(Clock::duration) override {}
    void hide_to_tray() override {}
    void minimize() override {}
    void bring_forward() override {}
    void set_tray_icon_visible(bool) override {}
    void copy_text(const std::string&) override {}
    void open(const std::string&) override {}
    void launch_console() override {}
    platform::Permissions& permissions() override { return perms; }
};

// One window, toolkit and app for all the screens.
struct Bench {
    GLFWwindow* window = nullptr;
    FontSet fonts;
    QuietShell shell;
    state::Shared shared = state::Shared::create("012345", true, false, "Acme", "Ayşe");
    // Only the sender goes to App; the receiver is kept but nothing reads it.
    std::pair<chan::Sender<state::Cmd>, chan::Receiver<state::Cmd>> channel =
        chan::unbounded<state::Cmd>();
    std::unique_ptr<App> app;

    // Returns false if GLFW cannot start or no window opens, which happens without a display.
    bool start() {
        if (!glfwInit()) return false;
        // An OpenGL 3.2 core, forward-compatible context, matching the GLSL "#version 150" given
        // to the ImGui backend below.
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window = glfwCreateWindow(440, 700, "Velmar bench", nullptr, nullptr);
        if (!window) return false;
        glfwMakeContextCurrent(window);
        // Vsync off, so no frame waits for the display.
        glfwSwapInterval(0);
        ImGui::CreateContext();
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        ImGui_ImplOpenGL3_Init("#version 150");
        // A null IniFilename keeps ImGui from reading or writing a layout file.
        ImGui::GetIO().IniFilename = nullptr;
        fonts.install(ImGui::GetIO());
        setup_theme(ImGui::GetStyle());
        // Made after fonts and theme are installed in the ImGui context.
        app = std::make_unique<App>(shared, channel.first, shell, false, std::nullopt, "bench");
        return true;
    }

    void frame() {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        // The argument is passed as false on every benchmark frame.
        app->ui(false);
        ImGui::Render();
        glViewport(0, 0, 440, 700);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // glFinish waits for the GPU to finish, so the time includes the draw itself and not just
        // submitting it.
        glFinish();
    }
};

// Made once; nothing when no window can be opened (no display).
Bench* bench() {
    // Static locals: the window is built and started once for all four benchmarks; after a failed
    // start every call returns null.
    static Bench b;
    static const bool ok = b.start();
    return ok ? &b : nullptr;
}

void frame_of(benchmark::State& st, auto set_view, bool settings) {
    Bench* made = bench();
    if (!made) {
        st.SkipWithError("no display");
        return;
    }
    Bench& b = *made;
    // The view is reset first so nothing from an earlier benchmark's screen leaks into this one;
    // the given lambda then sets the phase.
    b.shared.update([&](state::View& v) {
        v = state::View{};
        v.session_password = "012345";
        v.agent_id = "399132997";
        v.access_set = true;
        set_view(v);
    });
    b.app->settings_open = settings;
    // Two untimed frames first, so one-time costs of the opening frames stay out of the timing.
    b.frame();
    b.frame();
    for (auto _ : st) b.frame();
}

void Main(benchmark::State& st) {
    frame_of(
        st, [](state::View& v) { v.phase = state::Ready{}; }, false);
}
void Settings(benchmark::State& st) {
    frame_of(
        st, [](state::View& v) { v.phase = state::Ready{}; }, true);
}
void Request(benchmark::State& st) {
    frame_of(
        st,
        [](state::View& v) {
            // A request whose deadline is 60 seconds from now.
            v.phase =
                state::Asking{"s", "Destek personeli", Clock::now() + std::chrono::seconds(60)};
        },
        false);
}
void Session(benchmark::State& st) {
    frame_of(
        st,
        [](state::View& v) {
            v.phase = state::Connected{"Destek personeli"};
            v.notice = "Dosya alındı: rapor.pdf (İndirilenler › Velmar)";
        },
        false);
}

// Microseconds, since one frame is expected to be far shorter than a millisecond.
BENCHMARK(Main)->Unit(benchmark::kMicrosecond);
BENCHMARK(Settings)->Unit(benchmark::kMicrosecond);
BENCHMARK(Request)->Unit(benchmark::kMicrosecond);
BENCHMARK(Session)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmar::ui
