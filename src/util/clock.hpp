#pragma once
// A monotonic clock that tests can move by hand.

#include <atomic>
#include <chrono>

namespace velmar {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
};

// The real monotonic clock.
const Clock& system_clock();

// A clock that stands still until advanced.
class ManualClock : public Clock {
  public:
    time_point now() const override { return time_point(std::chrono::nanoseconds(ns_.load())); }
    void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

  private:
    std::atomic<long long> ns_{1'000'000'000'000LL};  // not zero: "unset" must differ from "now"
};

}  // namespace velmar
