/*
 * Provides the program's real clock: one shared steady_clock instance, built on first use.
 */
#include "util/clock.hpp"

namespace velmar {

namespace {
class SteadyClock : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const Clock& system_clock() {
    static const SteadyClock clock;
    return clock;
}

}  // namespace velmar
