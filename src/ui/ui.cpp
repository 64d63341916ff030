// The customer window's shell: a GLFW window with an OpenGL 3 context, Dear
// ImGui on top, and a main loop that draws only when something happened.

#include "ui/ui.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>

#include "operator/console.hpp"
#include "platform/opener.hpp"
#include "platform/permissions.hpp"
#include "platform/system.hpp"
#include "platform/x11.hpp"
#include "ui/app.hpp"
#include "ui/app_control.hpp"
#include "ui/frame_pacer.hpp"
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

// The write end of the pipe that SIGINT and SIGTERM write to; a process-wide
// static because a signal handler can reach nothing else.
int signal_fd = -1;
extern "C" void on_end_signal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signal_fd, &c, 1);
}

// SIGINT and SIGTERM close the window like its close button without a
// stored password: ui::run returns and the program ends with status 0. The
// handler is installed first thing, so a signal during start-up counts too.
class EndSignals {
  public:
    EndSignals() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read_fd_ = fds[0];
        signal_fd = fds[1];
        struct sigaction sa {};
        sa.sa_handler = on_end_signal;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        thread_ = std::thread([this] {
            char c = 0;
            ssize_t n;
            while ((n = ::read(read_fd_, &c, 1)) < 0 && errno == EINTR) {
            }
            if (n != 1 || c != 1) return;
            std::lock_guard lock(mutex_);
            requested_ = true;
            if (app_) app_->wake();
        });
    }
    ~EndSignals() {
        if (read_fd_ < 0) return;
        // The window is gone: a later signal ends the process the default way.
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        const char stop = 0;
        [[maybe_unused]] auto n = ::write(signal_fd, &stop, 1);
        thread_.join();
        ::close(read_fd_);
        ::close(std::exchange(signal_fd, -1));
    }
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // From here on a signal also wakes the window's loop.
    void attach(std::shared_ptr<AppControl> app) {
        std::lock_guard lock(mutex_);
        app_ = std::move(app);
    }
    bool requested() {
        std::lock_guard lock(mutex_);
        return requested_;
    }

  private:
    int read_fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    bool requested_ = false;
    std::shared_ptr<AppControl> app_;
};

// Why GLFW could not start, for the one line the program leaves on standard
// error: almost always the display, named as the environment gives it.
Error why_no_window_system() {
    auto display = platform::x11::open_display();
    if (!display) return std::move(display).error();
    const char* description = nullptr;
    glfwGetError(&description);
    return Error(description ? description : "GLFW başlatılamadı");
}

}  // namespace

// The application as other threads reach it (AppControl) and the GUI
// context the core wakes (GuiContext): a queue of operations for the main
// thread, and GLFW's empty event to wake the loop. Shared with the menu-bar
// icon and the watcher thread, which may outlive the window: once it has
// closed, posts and wakes are dropped.
class Control final : public AppControl, public state::GuiContext {
  public:
    explicit Control(GLFWwindow* w) : window_(w), main_thread_(std::this_thread::get_id()) {}

    void post(std::function<void()> op) override {
        std::lock_guard lock(mutex_);
        if (!window_) return;
        posted_.push_back(std::move(op));
        glfwPostEmptyEvent();
    }
    void wake() override {
        std::lock_guard lock(mutex_);
        if (!window_) return;
        woken_ = true;
        glfwPostEmptyEvent();
    }
    void request_repaint() override { wake(); }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    // Main thread only, while the window exists.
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

    // Runs the queued operations; true when they or a wake-up want a frame.
    bool run_posted() {
        std::deque<std::function<void()>> ops;
        bool woken;
        {
            std::lock_guard lock(mutex_);
            ops.swap(posted_);
            woken = std::exchange(woken_, false);
        }
        for (auto& op : ops) op();
        return woken || !ops.empty();
    }

    // The window is going: nothing more is queued or woken.
    void close() {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
        posted_.clear();
    }

  private:
    std::mutex mutex_;
    GLFWwindow* window_;
    std::thread::id main_thread_;
    std::deque<std::function<void()>> posted_;
    bool woken_ = false;
};

class Window final : public Shell {
  public:
    explicit Window(GLFWwindow* w) : window_(w), control(std::make_shared<Control>(w)) {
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
    ~Window() override { control->close(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Shell.
    Clock::time_point now() const override { return Clock::now(); }
    void repaint_after(Clock::duration delay) override {
        const auto at = Clock::now() + delay;
        if (!next_repaint_ || at < *next_repaint_) next_repaint_ = at;
    }
    void hide_to_tray() override {
        // Without a tray host nobody could bring a hidden window back.
        if (tray::host_present())
            tray::hide(*control);
        else
            control->minimize();
    }
    void minimize() override { control->minimize(); }
    void bring_forward() override {
        control->unminimize();
        control->activate();
        control->request_attention();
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
    void loop(App& app, EndSignals& end_signals) {
        FramePacer frames;
        frames.want(2);  // the toolkit settles its layout over two frames
        for (;;) {
            // Posted operations first: a show posted by the watcher must reach
            // the window before the frame logic brings the request forward.
            if (control->run_posted()) frames.want(1);
            if (end_signals.requested()) return;
            if (next_repaint_ && *next_repaint_ <= Clock::now()) {
                next_repaint_.reset();
                frames.want(1);
            }
            if (input_seen_) {
                input_seen_ = false;
                // The toolkit shows hover and press a frame after the event,
                // and what a click changed one frame later still.
                frames.want(3);
            }
            if (frames.due()) {
                if (draw(app)) return;
                // While it starts hidden the frame logic paces its own frames
                // (counted, 150 ms apart); extra ones would hide it sooner.
                frames.drawn(app.start_hidden ? Layout{} : app.layout);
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

  private:
    static Window* self(GLFWwindow* w) { return static_cast<Window*>(glfwGetWindowUserPointer(w)); }
    void input() { input_seen_ = true; }

    GLFWwindow* window_;

  public:
    std::shared_ptr<Control> control;
    std::optional<tray::Icon> tray_icon;  // the menu-bar icon, when it could be made

  private:
    std::unique_ptr<platform::Permissions> permissions_ = platform::system_permissions();
    std::optional<Clock::time_point> next_repaint_;
    bool input_seen_ = false;
    bool close_requested_ = false;
};

Result<void> run(state::Shared shared, chan::Sender<state::Cmd> cmd_tx, bool start_hidden) {
    EndSignals end_signals;
    const auto icon = images::icon();

    GlfwLibrary glfw;
    if (!glfw.ok) return why_no_window_system().with_context("pencere sistemi başlatılamadı");
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Velmar");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "velmar");
    // Shown only once fonts, icons and the tray are set up: a window mapped
    // earlier stays black until its first frame.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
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

    Window shell(window.get());
    ImGuiSession imgui(window.get());
    if (!imgui.ok) return Error("çizim başlatılamadı");
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // A blinking caret would need frames while nothing happens.
    io.ConfigInputTextCursorBlink = false;

    // Creation step: fonts, theme, repaints from other threads, logo, the
    // menu-bar icon and its watcher.
    FontSet fonts;
    fonts.install(io);
    setup_theme(ImGui::GetStyle());
    shared.set_ctx(shell.control);
    std::optional<Texture> logo_texture;
    if (auto logo = images::logo()) logo_texture.emplace(*logo);
    if (auto tray_image = images::icon())
        shell.tray_icon =
            tray::create(shell.control, tray_image->pixels, tray_image->width, tray_image->height);
    if (auto watching = tray::watch(shared, shell.control); !watching) {
        shared.set_ctx(nullptr);
        return std::move(watching).error();
    }

    end_signals.attach(shell.control);
    // The font atlas and its texture take the longest part of the first
    // frame: build them before the window appears.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    glfwShowWindow(window.get());
    {
        App app(shared, std::move(cmd_tx), shell, start_hidden,
                logo_texture ? std::optional<Image>(logo_texture->image()) : std::nullopt,
                platform::computer_name());
        shell.loop(app, end_signals);
    }
    shared.set_ctx(nullptr);
    return success();
}

}  // namespace velmar::ui
