#pragma once
// A private X display (Xvfb) for tests that start the agent, whose window
// needs one.

#include <string>

#include "support/process.hpp"

namespace velmar::test {

class Display {
  public:
    Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    // ":N", or empty when Xvfb could not start.
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::optional<Process> xvfb_;
};

}  // namespace velmar::test
