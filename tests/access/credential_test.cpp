/*
 * Tests the password credential helpers against an independent reference and checks the lockout
 * guard. The hex salt and hash from hash_new are compared with what the system Python's
 * hashlib.pbkdf2_hmac derives from the same password and salt bytes. verify is fed malformed
 * stored values. Guard runs on a manual clock, so the lock timing is exact.
 */
#include "access/credential.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "access/guard.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;

std::string run_python(const std::string& code) {
    // The code goes inside single quotes for the shell, so it must contain none; the Python in
    // these tests uses only double quotes.
    std::string cmd = "/usr/bin/python3 -c '" + code + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 256> buf;
    while (p && std::fgets(buf.data(), buf.size(), p.get())) out += buf.data();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(Credential, Pbkdf2AgreesWithPythonsHashlib) {
    // Non-ASCII password, and the salt as bytes (not its hex text).
    auto [salt, hash] = access::hash_new("Şifre 123");
    // 32 hex digits are 16 salt bytes, and 64 are the 32-byte derived key.
    ASSERT_EQ(salt.size(), 32u);
    ASSERT_EQ(hash.size(), 64u);
    const std::string expected = run_python(
        "import hashlib;print(hashlib.pbkdf2_hmac(\"sha256\", \"Şifre 123\".encode(), "
        "bytes.fromhex(\"" +
        salt + "\"), 120000, 32).hex())");
    EXPECT_EQ(hash, expected);
    EXPECT_TRUE(access::verify("Şifre 123", salt, hash));
    EXPECT_FALSE(access::verify("Şifre 12", salt, hash));
    EXPECT_NE(access::hash_new("Şifre 123"), access::hash_new("Şifre 123"));  // fresh salt
}

TEST(Credential, HexAndUnhex) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xff};
    EXPECT_EQ(access::hex(bytes), "000fff");
    EXPECT_EQ(access::unhex("000FfF"), (std::vector<std::uint8_t>{0x00, 0x0f, 0xff}));
    EXPECT_EQ(access::unhex(""), std::vector<std::uint8_t>{});
    for (const char* bad : {"abc", "0g", "ş0", "+1"}) EXPECT_FALSE(access::unhex(bad)) << bad;
}

TEST(Credential, VerifyRefusesMalformedStoredValues) {
    auto [salt, hash] = access::hash_new("pw");
    std::string upper = hash;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-case hex is accepted, while wrong lengths and a salt that is not hex are refused.
    EXPECT_TRUE(access::verify("pw", salt, upper));
    EXPECT_FALSE(access::verify("pw", salt, hash.substr(0, 62)));
    EXPECT_FALSE(access::verify("pw", salt, hash + "00"));
    EXPECT_FALSE(access::verify("pw", salt.substr(1), hash));
    EXPECT_FALSE(access::verify("pw", "zz" + salt.substr(2), hash));
}

TEST(Guard, FiveFailuresLockFor900SecondsAndFailuresDuringALockLockAgain) {
    ManualClock clock;
    access::Guard guard(clock);
    auto [salt, hash] = access::hash_new("right");
    const std::optional<std::pair<std::string, std::string>> stored{{salt, hash}};

    EXPECT_EQ(guard.check("any", std::nullopt), std::nullopt);  // no credential
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(guard.check("wrong", stored), false);
        EXPECT_FALSE(guard.record_failure());
    }
    EXPECT_EQ(guard.check("right", stored), true);  // resets the count
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(guard.record_failure());
    // The fifth failure since the successful check returns true, which means the lock starts.
    EXPECT_TRUE(guard.record_failure());
    EXPECT_EQ(guard.check("right", stored), std::nullopt);  // locked
    clock.advance(899s);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(guard.record_failure());
    // Failures are still counted during the lock, so five more at 899 s renew it: 2 s later it
    // still holds, and it ends 900 s after the renewal.
    EXPECT_TRUE(guard.record_failure());  // fifth during the lock: renewed from now
    clock.advance(2s);
    EXPECT_EQ(guard.check("right", stored), std::nullopt);
    clock.advance(899s);
    EXPECT_EQ(guard.check("right", stored), true);
}

}  // namespace
}  // namespace velmar
