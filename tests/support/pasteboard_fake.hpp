#pragma once
// An in-memory pasteboard for tests.

#include <mutex>
#include <variant>

#include "platform/pasteboard.hpp"

namespace velmar::test {

class FakePasteboard final : public platform::Pasteboard {
  public:
    using Content = std::variant<std::monostate, std::string, std::vector<std::filesystem::path>>;

    std::uint32_t change_count() override;
    std::optional<std::uint32_t> write_text(const std::string& text) override;
    std::optional<std::uint32_t> write_files(
        const std::vector<std::filesystem::path>& paths) override;
    std::optional<std::string> read_text() override;
    std::optional<std::vector<std::filesystem::path>> read_files() override;

    // Another program copies something (the count moves, content replaced).
    void copy(Content content);
    // The current content, as the program's writes left it.
    Content content();
    // Makes every write fail from now on (or succeed again).
    void fail_writes(bool fail);

  private:
    std::mutex mutex_;
    std::uint32_t count_ = 0;
    Content content_;
    bool fail_writes_ = false;
};

}  // namespace velmar::test
