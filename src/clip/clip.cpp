/*
 * Keeps one process-wide pasteboard behind a mutex: the first operation opens the X11 clipboard
 * unless use_pasteboard installed one before. Each operation copies the shared pointer under the
 * lock and then calls it unlocked, so a pasteboard replaced meanwhile stays alive until that call
 * returns. Every operation answers nullopt when there is no pasteboard.
 */
#include "clip/clip.hpp"

#include <mutex>

namespace velmar::clip {

namespace {

std::mutex pasteboard_mutex;
std::shared_ptr<platform::Pasteboard> installed;
bool opened = false;

// The pasteboard, opened once; a failed open is not retried within the process.
std::shared_ptr<platform::Pasteboard> pasteboard() {
    std::lock_guard lock(pasteboard_mutex);
    if (!installed && !opened) {
        // Set before the attempt, so a failed open leaves installed empty and every later call
        // returns null at once.
        opened = true;
        if (auto x11 = platform::open_x11_pasteboard()) installed = std::move(x11.value());
    }
    return installed;
}

}  // namespace

void use_pasteboard(std::shared_ptr<platform::Pasteboard> pasteboard) {
    std::lock_guard lock(pasteboard_mutex);
    installed = std::move(pasteboard);
    opened = true;
}

std::optional<std::uint32_t> change_count() {
    auto p = pasteboard();
    if (!p) return std::nullopt;
    return p->change_count();
}

std::optional<std::uint32_t> set(std::string_view text) {
    auto p = pasteboard();
    if (!p) return std::nullopt;
    return p->write_text(std::string(text));
}

std::optional<std::uint32_t> set_files(const Paths& paths) {
    auto p = pasteboard();
    if (!p) return std::nullopt;
    return p->write_files(paths);
}

std::optional<std::string> get() {
    auto p = pasteboard();
    if (!p) return std::nullopt;
    auto text = p->read_text();
    if (!text || text->empty() || text->size() > kMaxTextBytes) return std::nullopt;
    return text;
}

std::optional<Paths> get_files() {
    auto p = pasteboard();
    if (!p) return std::nullopt;
    auto paths = p->read_files();
    if (!paths || paths->empty()) return std::nullopt;
    return paths;
}

}  // namespace velmar::clip
