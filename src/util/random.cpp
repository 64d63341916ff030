#include "util/random.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

namespace velmar::random {

std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    // RAND_bytes only fails when the system cannot seed it; nothing sensible
    // can go on without randomness (passwords, salts, keys).
    if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
    return out;
}

std::uint32_t u32() {
    auto b = bytes(4);
    std::uint32_t v;
    std::memcpy(&v, b.data(), 4);
    return v;
}

std::uint32_t below(std::uint32_t bound) {
    // Reject the top partial range so every value is equally likely.
    const std::uint64_t accepted = (std::uint64_t{1} << 32) - ((std::uint64_t{1} << 32) % bound);
    for (;;) {
        std::uint32_t v = u32();
        if (v < accepted) return v % bound;
    }
}

}  // namespace velmar::random
