// The customer window's shell: a GLFW window with an OpenGL 3 context, Dear
// ImGui on top, and a main loop that draws only when something happened.

#include "ui/ui.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "operator/launch.hpp"
#include "platform/opener.hpp"
#include "platform/permissions.hpp"
#include "platform/system.hpp"
#include "ui/app.hpp"
#include "ui/app_control.hpp"
#include "ui/images.hpp"
#include "ui/style.hpp"
#include "ui/tray.hpp"
#include "ui/watcher.hpp"

namespace velmar::ui {

namespace {

constexpr int width = 440;
constexpr int height = 700;

// GLFW's library state for the life of one window run.
struct GlfwLibrary {
    bool ok = glfwInit() == GLFW_TRUE;
    ~GlfwLibrary() {
        if (ok) glfwTerminate();
    }
};

struct WindowDeleter {
    void operator()(GLFWwindow* w) const { glfwDestroyWindow(w); }
};
using WindowPtr = std::unique_ptr<GLFWwindow, WindowDeleter>;

// The toolkit's context with its two backends.
struct ImGuiSession {
    explicit ImGuiSession(GLFWwindow* w) {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ok = ImGui_ImplGlfw_InitForOpenGL(w, true) && ImGui_ImplOpenGL3_Init("#version 150");
    }
    ~ImGuiSession() {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    bool ok = false;
};

class Texture {
  public:
    explicit Texture(const images::Rgba& img) : width_(img.width), height_(img.height) {
        glGenTextures(1, &id_);
        glBindTexture(GL_TEXTURE_2D, id_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     img.pixels.data());
    }
    ~Texture() { glDeleteTextures(1, &id_); }
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    Image image() const {
        return {reinterpret_cast<void*>(static_cast<std::uintptr_t>(id_)), width_, height_};
    }

  private:
    GLuint id_ = 0;
    int width_, height_;
};

// Repaint requests from other threads (Shared::update): a flag and an empty
// event that wakes the loop.
class Repainter final : public state::GuiContext {
  public:
    void request_repaint() override {
        wanted.store(true);
        glfwPostEmptyEvent();
    }
    std::atomic<bool> wanted{false};
};

}  // namespace

class Window final : public AppControl, public Shell {
  public:
    Window(GLFWwindow* w) : window_(w), main_thread_(std::this_thread::get_id()) {
        glfwSetWindowUserPointer(w, this);
        // Any input or window event means another frame; the toolkit's own
        // callbacks are installed after these and chain to them.
        glfwSetWindowCloseCallback(w, [](GLFWwindow* w) {
            glfwSetWindowShouldClose(w, GLFW_FALSE);
            self(w)->close_requested_ = true;
            self(w)->input();
        });
        glfwSetCursorPosCallback(w, [](GLFWwindow* w, double, double) { self(w)->input(); });
        glfwSetMouseButtonCallback(w, [](GLFWwindow* w, int, int, int) { self(w)->input(); });
        glfwSetScrollCallback(w, [](GLFWwindow* w, double, double) { self(w)->input(); });
        glfwSetKeyCallback(w, [](GLFWwindow* w, int, int, int, int) { self(w)->input(); });
        glfwSetCharCallback(w, [](GLFWwindow* w, unsigned) { self(w)->input(); });
        glfwSetWindowFocusCallback(w, [](GLFWwindow* w, int) { self(w)->input(); });
        glfwSetCursorEnterCallback(w, [](GLFWwindow* w, int) { self(w)->input(); });
        glfwSetWindowRefreshCallback(w, [](GLFWwindow* w) { self(w)->input(); });
        glfwSetWindowIconifyCallback(w, [](GLFWwindow* w, int) { self(w)->input(); });
    }

    // AppControl.
    void post(std::function<void()> op) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(op));
        }
        glfwPostEmptyEvent();
    }
    void wake() override { repainter->request_repaint(); }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    void hide() override { glfwHideWindow(window_); }
    void show() override {
        glfwShowWindow(window_);
        unminimize();
    }
    void activate() override { glfwFocusWindow(window_); }
    void minimize() override { glfwIconifyWindow(window_); }
    void unminimize() override {
        if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) glfwRestoreWindow(window_);
    }
    void request_attention() override { glfwRequestWindowAttention(window_); }
    bool visible() const override { return glfwGetWindowAttrib(window_, GLFW_VISIBLE); }

    // Shell.
    Clock::time_point now() const override { return Clock::now(); }
    void repaint_after(Clock::duration delay) override {
        const auto at = Clock::now() + delay;
        if (!next_repaint_ || at < *next_repaint_) next_repaint_ = at;
    }
    void hide_to_tray() override {
        // Without a tray host the icon cannot be seen, and a hidden window
        // could not be reached again: minimise instead.
        if (tray::host_present())
            tray::hide(*this);
        else
            minimize();
    }
    void bring_forward() override {
        unminimize();
        activate();
        request_attention();
    }
    void set_tray_icon_visible(bool visible) override {
        if (tray_icon) tray_icon->set_visible(visible);
    }
    void copy_text(const std::string& text) override {
        glfwSetClipboardString(window_, text.c_str());
    }
    void open(const std::string& target) override { (void)platform::open(target); }
    void launch_console() override { (void)console::launch(); }
    platform::Permissions& permissions() override { return *permissions_; }

    // Runs until the frame logic closes the window.
    void loop(App& app) {
        int frames = 2;  // the toolkit settles its layout over two frames
        for (;;) {
            if (run_posted()) frames = std::max(frames, 1);
            if (repainter->wanted.exchange(false)) frames = std::max(frames, 1);
            if (next_repaint_ && *next_repaint_ <= Clock::now()) {
                next_repaint_.reset();
                frames = std::max(frames, 1);
            }
            if (input_seen_) {
                input_seen_ = false;
                // Hover and press states show one frame after the event.
                frames = 2;
            }
            if (frames > 0) {
                --frames;
                if (draw(app)) return;
                glfwPollEvents();
                continue;
            }
            if (next_repaint_) {
                const double secs =
                    std::chrono::duration<double>(*next_repaint_ - Clock::now()).count();
                glfwWaitEventsTimeout(std::max(secs, 0.0));
            } else {
                glfwWaitEvents();
            }
        }
    }

    // One frame: logic, drawing, presentation. True when the window closes.
    bool draw(App& app) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        const bool close = app.ui(std::exchange(close_requested_, false));
        ImGui::Render();
        if (close) return true;
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(window_, &fw, &fh);
        glViewport(0, 0, fw, fh);
        glClearColor(0xF3 / 255.0f, 0xF4 / 255.0f, 0xF6 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
        return false;
    }

    std::shared_ptr<Repainter> repainter = std::make_shared<Repainter>();
    std::optional<tray::Icon> tray_icon;

  private:
    static Window* self(GLFWwindow* w) { return static_cast<Window*>(glfwGetWindowUserPointer(w)); }
    void input() { input_seen_ = true; }

    bool run_posted() {
        std::deque<std::function<void()>> ops;
        {
            std::lock_guard lock(mutex_);
            ops.swap(posted_);
        }
        for (auto& op : ops) op();
        return !ops.empty();
    }

    GLFWwindow* window_;
    std::thread::id main_thread_;
    std::unique_ptr<platform::Permissions> permissions_ = platform::system_permissions();
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::optional<Clock::time_point> next_repaint_;
    bool input_seen_ = false;
    bool close_requested_ = false;
};

Result<void> run(state::Shared shared, chan::Sender<state::Cmd> cmd_tx, bool start_hidden) {
    const auto icon = images::icon();

    GlfwLibrary glfw;
    if (!glfw.ok) return Error("pencere sistemi başlatılamadı");
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Velmar");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "velmar");
    WindowPtr window(glfwCreateWindow(width, height, "Velmar", nullptr, nullptr));
    if (!window) return Error("pencere açılamadı");
    glfwSetWindowSizeLimits(window.get(), 400, 480, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (icon) {
        GLFWimage img{icon->width, icon->height, const_cast<unsigned char*>(icon->pixels.data())};
        glfwSetWindowIcon(window.get(), 1, &img);
    }
    glfwMakeContextCurrent(window.get());
    // Frames come only on events; waiting for the display would only delay them.
    glfwSwapInterval(0);

    // Shared: the watcher thread keeps it for the life of the process.
    auto shell_owner = std::make_shared<Window>(window.get());
    Window& shell = *shell_owner;
    ImGuiSession imgui(window.get());
    if (!imgui.ok) return Error("çizim başlatılamadı");
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // A blinking caret would need frames while nothing happens.
    io.ConfigInputTextCursorBlink = false;

    // Creation step: fonts, theme, repaints from other threads, logo.
    FontSet fonts;
    fonts.install(io);
    setup_theme(ImGui::GetStyle());
    shared.set_ctx(shell.repainter);
    std::optional<Texture> logo_texture;
    if (auto logo = images::logo()) logo_texture.emplace(*logo);
    if (icon) shell.tray_icon = tray::create(shell_owner, icon->pixels, icon->width, icon->height);
    if (auto watching = tray::watch(shared, shell_owner); !watching)
        return std::move(watching).error();

    {
        App app(shared, std::move(cmd_tx), shell, start_hidden,
                logo_texture ? std::optional<Image>(logo_texture->image()) : std::nullopt,
                platform::computer_name());
        shell.loop(app);
    }
    // The icon refers back to the window: drop it first.
    shell.tray_icon.reset();
    shared.set_ctx(nullptr);
    return success();
}

}  // namespace velmar::ui
