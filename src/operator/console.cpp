#include "operator/console.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "operator/parts.hpp"
#include "operator/shell_impl.hpp"
#include "operator/single_instance.hpp"
#include "operator/urls.hpp"
#include "platform/system.hpp"

extern char** environ;

namespace velmar::console {

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(101);
}

bool minimized(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (std::string_view(argv[i]) == "--minimized") return true;
    return false;
}

// Builds the configuration on its own thread with a stack of 8 MiB and waits
// for it at once.
Config configuration() {
    struct Job {
        std::optional<Result<Config>> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            static_cast<Job*>(p)->result = build_config();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fail(std::string("yapılandırma iş parçacığı başlatılamadı: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result)
        fail("yapılandırma oluşturulamadı: " +
             (job.result ? job.result->error().text() : std::string("bilinmeyen hata")));
    return std::move(*job.result).value();
}

// WebKit looks for the page bridge in the folder beside the executable.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer) {
    auto exe = platform::executable_path();
    if (!exe) return;
    const auto dir = exe->parent_path() / VELMAR_WEB_EXTENSION_DIR;
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
}

void set_window_icon(const Config& config) {
    glib::Owned<GBytes> bytes(
        g_bytes_new(config.window_icon_rgba.data(), config.window_icon_rgba.size()));
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         kWindowIconSize, kWindowIconSize,
                                                         kWindowIconSize * 4));
    gtk_window_set_default_icon(icon.get());
}

struct Run {
    Shell* shell;
    bool minimized;
    bool started = false;
};

// The first activation starts the console: the setup hook, which builds the
// main window. Every later one is the desktop's "open it again" (this
// platform's reopen event) and brings the main window forward.
void on_activate(GApplication*, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (run.started) {
        run.shell->show_main();
        return;
    }
    run.started = true;
    // The console lives on in the menu bar with no window shown.
    g_application_hold(G_APPLICATION(run.shell->app()));
    auto& impl = run.shell->impl();
    Result<void> outcome = impl.parts.setup
                               ? impl.parts.setup(*run.shell, run.minimized)
                               : Result<void>(run.shell->build_window(run.minimized)
                                                  ? success()
                                                  : Result<void>(Error("ana pencere"
                                                                       " oluşturulamadı")));
    if (!outcome) fail("kurulum başarısız: " + outcome.error().text());
}

}  // namespace

bool requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--operator" || a == "--keyhook") return true;
    }
    return false;
}

void run(int argc, char** argv) {
    const bool start_minimized = minimized(argc, argv);
    Config config = configuration();

    auto claim = single_instance::claim(single_instance::folder());
    if (claim.start == single_instance::Start::forwarded) {
        std::fflush(nullptr);
        std::_Exit(0);
    }

    int gtk_argc = 1;
    char* gtk_args[] = {argv[0], nullptr};
    char** gtk_argv = gtk_args;
    if (!gtk_init_check(&gtk_argc, &gtk_argv)) fail("uygulama başlatılamadı: ekran açılamadı");

    const char* vl = std::getenv("VL_URL");
    auto base =
        base_url(vl ? std::optional<std::string_view>(vl) : std::nullopt, config.builtin_origin);

    g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions",
                     G_CALLBACK(on_initialize_web_extensions), nullptr);
    set_window_icon(config);
    g_set_prgname("velmar");
    g_set_application_name(config.product_name.c_str());

    GObjectPtr<GtkApplication> app(
        gtk_application_new(config.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    if (!app) fail("uygulama başlatılamadı: uygulama nesnesi oluşturulamadı");
    Shell shell(
        std::make_unique<Shell::Impl>(std::move(config), parts(), std::move(base), std::move(app)));
    if (claim.guard) claim.guard->serve([&shell] { shell.show_main(); });

    Run state{&shell, start_minimized};
    g_signal_connect(shell.app(), "activate", G_CALLBACK(on_activate), &state);
    char* app_argv[] = {argv[0], nullptr};
    g_application_run(G_APPLICATION(shell.app()), 1, app_argv);
    const int status = shell.impl().exit_status;
    std::fflush(nullptr);
    std::_Exit(status);
}

Result<void> launch() {
    auto exe = platform::executable_path();
    if (!exe) return Error("çalışan programın yolu bulunamadı");
    const std::string path = exe->string();
    char arg0[] = "velmar";
    char arg1[] = "--operator";
    char* args[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args, environ);
    if (rc != 0) return Error(std::string("konsol başlatılamadı: ") + std::strerror(rc));
    // Not waited for: reap it in the background so it leaves no zombie.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return success();
}

}  // namespace velmar::console
