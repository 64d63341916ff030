// Program entry: mode choice, single instance, and the agent's start-up.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access/identity.hpp"
#include "access/run_key.hpp"
#include "backend/backend.hpp"
#include "backend/password.hpp"
#include "capture/bench.hpp"
#include "log/log.hpp"
#include "log/redact.hpp"
#include "operator/console.hpp"
#include "state/state.hpp"
#include "ui/ui.hpp"
#include "util/channel.hpp"
#include "util/file.hpp"
#include "util/runtime.hpp"

namespace velmar {

namespace single_instance {
// The open, locked "agent.lock", kept for the life of the process; the system
// drops the lock when the process ends.
std::optional<int> LOCK;
}  // namespace single_instance

namespace {

bool has_arg(const std::vector<std::string>& args, std::string_view a) {
    for (const auto& s : args)
        if (s == a) return true;
    return false;
}

// Takes the single-instance lock. Returns false when another agent holds it.
bool lock_single_instance(const std::filesystem::path& dir) {
    // Not a regular file (a FIFO would never open) counts as no lock file.
    auto fd = file::open_regular(dir / "agent.lock", O_WRONLY | O_CREAT, 0666);
    if (!fd) return true;  // no lock file: run unprotected
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return false;
    single_instance::LOCK = fd->release();
    return true;
}

void backend_thread(std::string server_url, state::Shared shared,
                    chan::Receiver<state::Cmd> cmd_rx) {
    std::unique_ptr<rt::Runtime> runtime;
    try {
        runtime = std::make_unique<rt::Runtime>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmar: async runtime could not be built: %s\n", e.what());
        return;
    }
    Backend backend(std::move(shared));
    runtime->block_on(backend.run(std::move(server_url), std::move(cmd_rx)));
}

int agent_main(const std::vector<std::string>& args) {
    if (has_arg(args, "--bench")) {
        auto report = capture::bench();
        if (report)
            log::write(*report);
        else
            log::write("BENCH hatası: " + report.error().text());
        return 0;
    }

    const auto dir = log::app_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!lock_single_instance(dir)) return 0;
    // Each save of the identity file that a kill interrupted left a copy of
    // the secret and the credential beside it.
    remove_identity_leftovers();

    std::string server_url = VELMAR_DEFAULT_SERVER;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--server") {
            if (i + 1 < args.size()) server_url = args[i + 1];
            break;
        }
    }

    // A password in the URL stays out of the log.
    log::write("Başladı: sürüm " VELMAR_VERSION ", sunucu " + log::without_userinfo(server_url) +
               ", macOS ekran yakalama + WebRTC");

    const Identity identity = load_identity();
    if (identity.access_hash && !access::run_key::set(true))
        log::write("Açılışta başlat kaydı yazılamadı");

    std::string password = new_password();
    const bool autostart = access::run_key::enabled();
    auto shared =
        state::Shared::create(std::move(password), identity.access_hash.has_value(), autostart,
                              identity.company.value_or(""), identity.contact.value_or(""));
    const bool start_hidden = has_arg(args, "--autostart");
    auto [cmd_tx, cmd_rx] = chan::unbounded<state::Cmd>();

    std::thread(backend_thread, server_url, shared, std::move(cmd_rx)).detach();

    const auto outcome = ui::run(shared, std::move(cmd_tx), start_hidden);
    // Without a window the user sees nothing else: say why, in one line.
    if (!outcome) std::fprintf(stderr, "velmar: %s\n", outcome.error().text().c_str());
    // Live threads, a session and the connection are not wound down: end now.
    std::fflush(nullptr);
    std::_Exit(outcome ? 0 : 1);
}

}  // namespace
}  // namespace velmar

int main(int argc, char** argv) {
    // Each session allocates megabytes at once on threads of its own (the
    // encoder, the picture conversion). Taken from the heap, every thread's
    // arena kept them after the session, and the agent grew by hundreds of
    // megabytes over a hundred sessions; mapped on their own they go back to
    // the system when freed. (Screen pictures reuse their memory instead.)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Capture, input and clipboard use Xlib from several threads.
    XInitThreads();
    // OpenSSL reads its configuration file once, with a descriptor that is not
    // close-on-exec: do it now, before any thread could start a child.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    if (velmar::console::requested(argc, argv)) velmar::console::run(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    return velmar::agent_main(args);
}
