#pragma once
// The permanent-access credential: PBKDF2-HMAC-SHA256 with a random salt.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::access {

constexpr int kIterations = 120000;

// (salt as 32 hex digits, hash as 64 hex digits) of a new random salt.
std::pair<std::string, std::string> hash_new(std::string_view password);
bool verify(std::string_view password, std::string_view salt_hex, std::string_view hash_hex);

std::string hex(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> unhex(std::string_view text);

std::vector<std::uint8_t> pbkdf2_sha256(std::string_view password,
                                        std::span<const std::uint8_t> salt, int iterations,
                                        std::size_t key_length);

}  // namespace velmar::access
