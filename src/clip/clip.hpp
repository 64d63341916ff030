#pragma once
// The pasteboard operations of a session: the operator's text and uploaded
// files go onto the customer's clipboard, the customer's copies are read
// from it. All of them block; none of them throws.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pasteboard.hpp"

namespace velmar::clip {

using Paths = std::vector<std::filesystem::path>;

// Longest clipboard text carried either way, in UTF-8 bytes.
inline constexpr std::size_t kMaxTextBytes = 1'000'000;

// The change count of the session's own last write, shared by the tasks that
// write (the operator's text and uploaded files) and the watcher, which must
// not send that write back to the operator.
using ChangeCount = std::shared_ptr<std::atomic<std::uint32_t>>;

// The process's pasteboard: the X11 clipboard, opened on first use, unless
// one was installed here before (tests install a fake).
void use_pasteboard(std::shared_ptr<platform::Pasteboard> pasteboard);

// The pasteboard's change count; absent when there is no pasteboard.
std::optional<std::uint32_t> change_count();
// Writes text; returns once the write's own change has been counted, with
// that count (the one the watcher must skip); absent when the write failed or
// was not confirmed in time.
std::optional<std::uint32_t> set(std::string_view text);
// The same for a file list.
std::optional<std::uint32_t> set_files(const Paths& paths);
// The text when it is 1 to kMaxTextBytes bytes long.
std::optional<std::string> get();
// The file list when it has at least one entry.
std::optional<Paths> get_files();

}  // namespace velmar::clip
