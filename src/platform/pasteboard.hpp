#pragma once
// The desktop's clipboard as the program sees a Mac's general pasteboard:
// text and file lists, and a change count that moves with every new owner.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace velmar::platform {

class Pasteboard {
  public:
    virtual ~Pasteboard() = default;

    // Changes of the clipboard's content seen so far (low 32 bits).
    virtual std::uint32_t change_count() = 0;

    // Puts text, or a list of files, on the clipboard. Returns the change
    // count that this very write produced, once it has been counted, so a
    // watcher can tell the program's own write from a foreign one; absent
    // when the write failed or was not confirmed in time.
    virtual std::optional<std::uint32_t> write_text(const std::string& text) = 0;
    virtual std::optional<std::uint32_t> write_files(
        const std::vector<std::filesystem::path>& paths) = 0;

    // What the clipboard holds; absent when it holds no such content or the
    // read failed or timed out.
    virtual std::optional<std::string> read_text() = 0;
    virtual std::optional<std::vector<std::filesystem::path>> read_files() = 0;
};

// Time limits of the X11 pasteboard: another program's answers never make a
// read or a write wait longer than these.
struct X11PasteboardLimits {
    // The owner's answer to one request, and each piece of a large answer.
    std::chrono::milliseconds reply{1000};
    // A whole large (INCR) answer.
    std::chrono::milliseconds transfer{10000};
    // Our own write until its change of owner has been counted.
    std::chrono::milliseconds confirm{2000};
};

// The X11 CLIPBOARD selection: owned and counted on a thread of its own,
// read on a second display connection.
Result<std::shared_ptr<Pasteboard>> open_x11_pasteboard(X11PasteboardLimits limits = {});

}  // namespace velmar::platform
