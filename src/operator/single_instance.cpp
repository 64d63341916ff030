#include "operator/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "util/file.hpp"

namespace velmar::console::single_instance {

namespace {

constexpr std::string_view kShow = "show";

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

bool send_show(const std::filesystem::path& sock) {
    auto addr = socket_address(sock);
    if (!addr) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
              ::send(fd, kShow.data(), kShow.size(), MSG_NOSIGNAL) == ssize_t(kShow.size());
    ::close(fd);
    return ok;
}

int listen_on(const std::filesystem::path& sock) {
    auto addr = socket_address(sock);
    if (!addr) return -1;
    // We hold the lock, so a socket file left here belongs to a console that
    // has ended.
    ::unlink(sock.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One accepted connection: reads at most a few bytes without blocking the
// loop and acts when they are exactly "show" and the peer has closed.
struct Connection {
    int fd;
    std::string got;
    std::function<void()> show;
    ~Connection() { ::close(fd); }
};

gboolean on_connection_readable(gint fd, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    char buf[16];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) {
        c->got.append(buf, std::size_t(n));
        if (c->got.size() <= kShow.size()) return G_SOURCE_CONTINUE;
    }
    if (n == 0 && c->got == kShow) c->show();
    return G_SOURCE_REMOVE;  // anything else: drop the connection
}

struct Listener {
    int fd;
    std::function<void()> show;
};

gboolean on_listener_readable(gint fd, GIOCondition, gpointer data) {
    auto* l = static_cast<Listener*>(data);
    for (;;) {
        const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn < 0) break;
        auto* c = new Connection{conn, {}, l->show};
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, conn, GIOCondition(G_IO_IN | G_IO_HUP),
                           on_connection_readable, c,
                           [](gpointer p) { delete static_cast<Connection*>(p); });
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::filesystem::path folder() {
    return std::filesystem::path(g_get_user_runtime_dir()) / "velmar";
}

Guard::Guard(Guard&& o) noexcept
    : lock_fd_(std::exchange(o.lock_fd_, -1)),
      listen_fd_(std::exchange(o.listen_fd_, -1)),
      watch_(std::exchange(o.watch_, 0)) {}

Guard::~Guard() {
    if (watch_) g_source_remove(watch_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void Guard::serve(std::function<void()> show) {
    if (listen_fd_ < 0 || watch_) return;
    watch_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, listen_fd_, G_IO_IN, on_listener_readable,
                                new Listener{listen_fd_, std::move(show)},
                                [](gpointer p) { delete static_cast<Listener*>(p); });
}

Claim claim(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    const auto lock_path = dir / "operator.lock";
    const auto sock_path = dir / "operator.sock";
    // Not a regular file (a FIFO would never open) counts as no lock file.
    auto lock = file::open_regular(lock_path, O_RDWR | O_CREAT, 0600);
    if (!lock) return {Start::first, std::nullopt};
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) == 0)
        return {Start::first, Guard(lock->release(), listen_on(sock_path))};
    lock->release_close();
    // The running console binds its socket right after taking the lock; give
    // one that is still starting a moment.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (send_show(sock_path)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {Start::forwarded, std::nullopt};
}

}  // namespace velmar::console::single_instance
