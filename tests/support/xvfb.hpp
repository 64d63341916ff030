#pragma once
// An Xvfb server for one test suite, on a display number it picks itself
// (-displayfd), so suites running side by side never share a display.

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmar::test {

class Xvfb {
  public:
    // `extra`: further server arguments.
    explicit Xvfb(std::vector<std::string> extra = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    static bool installed();
    // ":N", empty when the server did not start.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace velmar::test
