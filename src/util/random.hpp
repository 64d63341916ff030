#pragma once
// Cryptographically seeded randomness (OpenSSL's generator).

#include <cstdint>
#include <vector>

namespace velmar::random {

std::vector<std::uint8_t> bytes(std::size_t n);
std::uint32_t u32();
// Uniform in [0, bound), without modulo bias. bound > 0.
std::uint32_t below(std::uint32_t bound);

}  // namespace velmar::random
