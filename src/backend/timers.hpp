#pragma once
// Where the core's waits come from: the 3-second pause between connection
// attempts, the 60-second answer deadline and the end of a permanent-access
// lock. The program uses the real monotonic clock; tests use a clock they
// move by hand, so that minutes pass in microseconds.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "util/clock.hpp"

namespace velmar::backend {

class Timers {
  public:
    virtual ~Timers() = default;
    virtual const Clock& clock() const = 0;
    Clock::time_point now() const { return clock().now(); }
    // Calls `fire` once, on some thread, when `when` has come. There is no
    // cancelling: callers tag what they post and ignore stale firings.
    virtual void at(const boost::asio::any_io_executor& executor, Clock::time_point when,
                    std::function<void()> fire) = 0;
};

// Steady timers on the given executor, against the real monotonic clock.
std::shared_ptr<Timers> real_timers();

}  // namespace velmar::backend
