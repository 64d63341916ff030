/*
 * Timers whose clock moves only when the test calls advance: at stores each callback with its due
 * time under a lock, and advance removes and runs every due one on the thread that called advance,
 * never on the executor passed to at.
 */
#pragma once
// Timers for the agent core that fire only when the test moves the clock.

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "backend/timers.hpp"

namespace velmar::test {

class ManualTimers final : public backend::Timers {
  public:
    const Clock& clock() const override { return clock_; }

    void at(const boost::asio::any_io_executor&, Clock::time_point when,
            std::function<void()> fire) override {
        std::lock_guard lock(mutex_);
        waiting_.push_back({when, std::move(fire)});
    }

    // Moves the clock and fires, in time order, every timer that has come.
    void advance(std::chrono::nanoseconds d) {
        clock_.advance(d);
        std::vector<Entry> due;
        {
            std::lock_guard lock(mutex_);
            const auto now = clock_.now();
            // Timers not yet due stay in front; one due exactly now (when == now) counts as come
            // and fires.
            auto split = std::stable_partition(waiting_.begin(), waiting_.end(),
                                               [&](const Entry& e) { return e.when > now; });
            due.assign(std::make_move_iterator(split), std::make_move_iterator(waiting_.end()));
            waiting_.erase(split, waiting_.end());
        }
        // Stable, so timers with equal times fire in the order they were set; with timers at 5 ms
        // and 3 ms, advance(5 ms) fires the 3 ms one first.
        std::stable_sort(due.begin(), due.end(),
                         [](const Entry& a, const Entry& b) { return a.when < b.when; });
        // Fired after the lock is released, so a callback may call at again; a timer it sets that
        // is already due waits for the next advance.
        for (auto& e : due) e.fire();
    }

    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

  private:
    struct Entry {
        Clock::time_point when;
        std::function<void()> fire;
    };
    ManualClock clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> waiting_;
};

}  // namespace velmar::test
