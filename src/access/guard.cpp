/*
 * Guards permanent access. check returns nullopt when no credential is stored or during a lock,
 * and a match clears the failure count. check never counts misses: the caller reports each false
 * result through record_failure.
 */
#include "access/guard.hpp"

#include "access/credential.hpp"

namespace velmar::access {

namespace {
constexpr std::uint32_t kFailuresToLock = 5;
constexpr auto kLockTime = std::chrono::seconds(900);
}  // namespace

std::optional<bool> Guard::check(std::string_view password,
                                 const std::optional<std::pair<std::string, std::string>>& stored) {
    if (!stored) return std::nullopt;
    if (locked()) return std::nullopt;
    if (!verify(password, stored->first, stored->second)) return false;
    failures_ = 0;
    return true;
}

bool Guard::record_failure() {
    // The fifth miss in a row sets a lock of 900 s and restarts the count at zero.
    if (++failures_ < kFailuresToLock) return false;
    failures_ = 0;
    locked_until_ = clock_->now() + kLockTime;
    return true;
}

}  // namespace velmar::access
