#include <gtest/gtest.h>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/utf16.hpp"
#include "util/utf8.hpp"

namespace velmar {
namespace {

TEST(Error, ChainIsOutermostFirstJoinedByColons) {
    Error e("connection refused");
    e.context("sunucuya bağlanılamadı");
    Result<int> r = Error("disk full");
    r = std::move(r).context("kimlik dosyası yazılamadı");
    EXPECT_EQ(e.text(), "sunucuya bağlanılamadı: connection refused");
    EXPECT_EQ(r.error().text(), "kimlik dosyası yazılamadı: disk full");
}

TEST(Utf8, LenientReplacesIllFormedSequences) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"Dosya çğış", "Dosya çğış"},
        {"a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xe2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::lenient(c.in), c.out) << c.in;
        EXPECT_EQ(utf8::valid(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8, TruncateNeverSplitsACharacterAndTrimCoversUnicodeSpace) {
    std::string turkish;
    for (int i = 0; i < 400; ++i) turkish += "ş";
    auto cut = utf8::truncate_scalars(turkish, 300);
    EXPECT_EQ(utf8::count_scalars(cut), 300u);
    EXPECT_EQ(cut.size(), 600u);
    EXPECT_EQ(utf8::truncate_scalars("kısa", 300), "kısa");
    EXPECT_EQ(utf8::trim(" \t\u00a0Acme A.Ş.\u3000\n"), "Acme A.Ş.");
    EXPECT_EQ(utf8::trim("   "), "");
}

TEST(Utf8, ScalarsDecodeAndConvertToUtf16AndBack) {
    struct Case {
        std::string utf8;
        char32_t scalar;
        std::u16string utf16;
    } cases[] = {
        {"a", U'a', u"a"},
        {"\u00e7", 0xE7, u"\u00e7"},
        {"\u20ac", 0x20AC, u"\u20ac"},
        {"\uffff", 0xFFFF, u"\uffff"},  // the last character of one unit
        {"\U00010000", 0x10000, u"\xD800\xDC00"},
        {"\U0001F600", 0x1F600, u"\xD83D\xDE00"},
        {"\U0010FFFF", 0x10FFFF, u"\xDBFF\xDFFF"},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        EXPECT_EQ(utf8::next_scalar(c.utf8 + "x", pos), c.scalar) << c.utf8;
        EXPECT_EQ(pos, c.utf8.size()) << c.utf8;
        EXPECT_EQ(utf16::encode(c.scalar), c.utf16) << c.utf8;
        EXPECT_EQ(utf16::first_code_point(c.utf16 + u"x"), c.scalar) << c.utf8;
    }
}

TEST(Utf8, DecodersStopAtTheEndOfWhatTheyAreGiven) {
    // A sequence cut short ends with the text.
    std::size_t pos = 0;
    utf8::next_scalar("\xF0\x9F", pos);
    EXPECT_EQ(pos, 2u);
    // UTF-16 units that make no pair stand for themselves.
    struct Case {
        std::u16string units;
        char32_t first;
    } cases[] = {
        {u"", 0},
        {u"\xD83D", 0xD83D},
        {u"\xD83Dx", 0xD83D},
        {u"\xDE00\xD83D", 0xDE00},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16::first_code_point(c.units), c.first);
}

TEST(Json, ParseRecordsDuplicateKeysByPointer) {
    auto doc =
        json::parse(R"({"t":"connect","ice":[{"urls":["stun:a"],"urls":["x"]},[1]],"t":"x"})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value["t"], "x");  // last value wins
    EXPECT_TRUE(doc->has_duplicate_key("", "t"));
    EXPECT_TRUE(doc->has_duplicates("/ice/0"));
    EXPECT_FALSE(doc->has_duplicates("/ice/1"));
    EXPECT_EQ(doc->value["ice"][0]["urls"][0], "x");
}

TEST(Json, ParseRefusesWhatIsNotOneJsonValue) {
    for (const char* bad : {"", "{", "{} x", "nope", "{\"a\":\"\xff\"}", "[1,]"})
        EXPECT_FALSE(json::parse(bad)) << bad;
    EXPECT_TRUE(json::parse("  [1, 2]\n"));
}

TEST(Json, DumpIsCompactSortedAndKeepsUtf8) {
    json::Value v = {
        {"t", "reject"}, {"sid", "ö"}, {"reason", "busy"}, {"n", {{"b", 1}, {"a", nullptr}}}};
    EXPECT_EQ(json::dump(v), R"({"n":{"a":null,"b":1},"reason":"busy","sid":"ö","t":"reject"})");
    EXPECT_EQ(json::dump(json::Value("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velmar
