#pragma once
// A fresh HOME for one test: the application folder, the identity file and the
// launch agent all live below it.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace velmar::test {

class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path app_dir() const;
    // The whole text of agent.log ("" when missing).
    std::string log_text() const;

  private:
    std::filesystem::path path_;
    std::optional<std::string> old_home_;
    std::optional<std::string> old_xdg_;
};

}  // namespace velmar::test
