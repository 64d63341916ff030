#pragma once
// One console per user: a lock file and a Unix socket in the user's runtime
// folder. The console holding the lock listens on the socket and accepts only
// the one request "show"; a second start sends it and ends. No session bus is
// needed.

#include <filesystem>
#include <functional>
#include <optional>

#include "util/error.hpp"

namespace velmar::console::single_instance {

// The folder for the lock and the socket: "velmar" under $XDG_RUNTIME_DIR
// (GLib's fallback when unset), created private to the user.
std::filesystem::path folder();

class Guard {
  public:
    Guard(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
    Guard(Guard&& o) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    // Serves "show" requests on the default main context: each calls `show`.
    void serve(std::function<void()> show);

  private:
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    unsigned watch_ = 0;
};

enum class Start { first, forwarded };

struct Claim {
    Start start;
    // Held while this process is the console (absent when the lock could not
    // be set up at all: the console then runs without one).
    std::optional<Guard> guard;
};

// Takes the lock in `dir`. When another console holds it, sends it "show"
// (retrying briefly while it is still starting) and answers `forwarded`.
Claim claim(const std::filesystem::path& dir);

}  // namespace velmar::console::single_instance
