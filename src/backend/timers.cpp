/*
 * Supplies the real Timers. Each at() call makes its own steady timer on the given executor and
 * captures the timer's shared pointer in the wait handler, which keeps the timer alive until it
 * fires, so no caller has to hold it.
 */
#include "backend/timers.hpp"

#include <boost/asio/steady_timer.hpp>

namespace velmar::backend {

namespace {

class RealTimers final : public Timers {
  public:
    const Clock& clock() const override { return system_clock(); }

    void at(const boost::asio::any_io_executor& executor, Clock::time_point when,
            std::function<void()> fire) override {
        auto timer = std::make_shared<boost::asio::steady_timer>(executor, when);
        timer->async_wait([timer, fire = std::move(fire)](const boost::system::error_code& ec) {
            // Cancelled only when the runtime shuts down.
            if (!ec) fire();
        });
    }
};

}  // namespace

std::shared_ptr<Timers> real_timers() { return std::make_shared<RealTimers>(); }

}  // namespace velmar::backend
