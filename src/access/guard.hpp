#pragma once
// Lockout of the permanent-access password: five failures lock it for 900 s.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/clock.hpp"

namespace velmar::access {

class Guard {
  public:
    explicit Guard(const Clock& clock = system_clock()) : clock_(&clock) {}

    // nullopt: no stored credential, or locked; otherwise whether it matches.
    std::optional<bool> check(std::string_view password,
                              const std::optional<std::pair<std::string, std::string>>& stored);
    // True when this failure has just locked permanent access.
    bool record_failure();

    std::optional<Clock::time_point> locked_until() const { return locked_until_; }
    bool locked() const { return locked_until_ && clock_->now() < *locked_until_; }

  private:
    const Clock* clock_;
    std::optional<Clock::time_point> locked_until_;
    std::uint32_t failures_ = 0;
};

}  // namespace velmar::access
