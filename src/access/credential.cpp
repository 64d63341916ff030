/*
 * Derives and checks the permanent-access credential. hash_new draws a 16-byte random salt,
 * derives a 32-byte PBKDF2-HMAC-SHA256 key with kIterations rounds, and returns both as lowercase
 * hex. verify turns the stored hex back into bytes with unhex, derives again with the same salt
 * and round count, and compares the two keys. Odd-length or non-hex text in either field makes
 * verify return false.
 */
#include "access/credential.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "util/ascii.hpp"
#include "util/random.hpp"

namespace velmar::access {

namespace {
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
}  // namespace

std::vector<std::uint8_t> pbkdf2_sha256(std::string_view password,
                                        std::span<const std::uint8_t> salt, int iterations,
                                        std::size_t key_length) {
    std::vector<std::uint8_t> key(key_length);
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                      static_cast<int>(salt.size()), iterations, EVP_sha256(),
                      static_cast<int>(key_length), key.data());
    return key;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // High nibble first, so the byte 0xa5 becomes "a5".
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // A non-ASCII byte is never a hex digit, so pairs that would split a
        // multi-byte character are refused here too.
        int hi = ascii::hex_digit(text[i]), lo = ascii::hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "3f" gives 3 * 16 + 15 = 63.
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::pair<std::string, std::string> hash_new(std::string_view password) {
    const auto salt = random::bytes(kSaltBytes);
    const auto key = pbkdf2_sha256(password, salt, kIterations, kKeyBytes);
    return {hex(salt), hex(key)};
}

bool verify(std::string_view password, std::string_view salt_hex, std::string_view hash_hex) {
    const auto salt = unhex(salt_hex);
    if (!salt) return false;
    const auto expected = unhex(hash_hex);
    if (!expected) return false;
    const auto computed = pbkdf2_sha256(password, *salt, kIterations, kKeyBytes);
    // A stored hash of any length but 32 bytes is refused. CRYPTO_memcmp takes the same time
    // wherever the keys differ.
    return expected->size() == kKeyBytes &&
           CRYPTO_memcmp(expected->data(), computed.data(), kKeyBytes) == 0;
}

}  // namespace velmar::access
