/*
 * Holds one content (nothing, text or a file list) and a change count under a mutex; each
 * successful write by the program and each copy by the test replaces the content and bumps the
 * count, and each read returns content only when it is of the asked kind.
 */
#include "support/pasteboard_fake.hpp"

namespace velmar::test {

std::uint32_t FakePasteboard::change_count() {
    std::lock_guard lock(mutex_);
    return count_;
}

std::optional<std::uint32_t> FakePasteboard::write_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    // A failing write changes neither the content nor the count.
    if (fail_writes_) return std::nullopt;
    content_ = text;
    // Returns the new count: the first write from zero returns 1.
    return ++count_;
}

std::optional<std::uint32_t> FakePasteboard::write_files(
    const std::vector<std::filesystem::path>& paths) {
    std::lock_guard lock(mutex_);
    if (fail_writes_) return std::nullopt;
    content_ = paths;
    return ++count_;
}

std::optional<std::string> FakePasteboard::read_text() {
    std::lock_guard lock(mutex_);
    // nullopt while the content is a file list or nothing.
    if (auto* text = std::get_if<std::string>(&content_)) return *text;
    return std::nullopt;
}

std::optional<std::vector<std::filesystem::path>> FakePasteboard::read_files() {
    std::lock_guard lock(mutex_);
    if (auto* paths = std::get_if<std::vector<std::filesystem::path>>(&content_)) return *paths;
    return std::nullopt;
}

void FakePasteboard::copy(Content content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
    ++count_;
}

FakePasteboard::Content FakePasteboard::content() {
    std::lock_guard lock(mutex_);
    return content_;
}

void FakePasteboard::fail_writes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_writes_ = fail;
}

}  // namespace velmar::test
