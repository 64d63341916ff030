#pragma once
// A private Xvfb for tests and benchmarks, on a display number it picks
// itself (-displayfd), stopped with the object.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velmar::test {

class Xvfb {
  public:
    // Starts /usr/bin/Xvfb with one screen of the given size (WxHxDepth).
    explicit Xvfb(const char* screen);
    // One 1280x720x24 screen; `extra`: further server arguments.
    explicit Xvfb(std::vector<std::string> extra = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    static bool installed();
    // ":N", or "" when the server did not start.
    const std::string& display() const { return display_; }

  private:
    Xvfb(const std::string& screen, const std::vector<std::string>& extra);
    pid_t pid_ = -1;
    std::string display_;
};

// Points DISPLAY at a display for one scope and puts the old value back.
class DisplayEnv {
  public:
    explicit DisplayEnv(const std::string& display);
    ~DisplayEnv();
    DisplayEnv(const DisplayEnv&) = delete;
    DisplayEnv& operator=(const DisplayEnv&) = delete;

  private:
    std::optional<std::string> old_;
};

}  // namespace velmar::test
