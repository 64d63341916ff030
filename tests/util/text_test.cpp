/*
 * Tests the text utilities: error context chains, lenient UTF-8 repair and validation, and scalar
 * counting, truncation and trimming. It also tests UTF-8 and UTF-16 decoding and encoding, and the
 * JSON parser and writer. The JSON tests check that parse keeps the last of duplicate keys while
 * recording which keys repeated, by the JSON Pointer of the object that holds them. They also
 * check that it accepts nesting up to kMaxDepth and refuses anything deeper. nested and
 * nested_pointer build a document of alternating objects and arrays and the pointers to its
 * levels. Its key holds '/' and '~', so pointer escaping is exercised.
 */
#include <gtest/gtest.h>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/utf16.hpp"
#include "util/utf8.hpp"

namespace velmar {
namespace {

// Each context is put in front, so the last one added comes first, joined by a colon and a space.
TEST(Error, ChainIsOutermostFirstJoinedByColons) {
    Error e("connection refused");
    e.context("sunucuya bağlanılamadı");
    Result<int> r = Error("disk full");
    // context on a Result keeps the error in the result and adds the new context to it.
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
        // A text counts as valid exactly when lenient leaves it unchanged.
        EXPECT_EQ(utf8::valid(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8, TruncateNeverSplitsACharacterAndTrimCoversUnicodeSpace) {
    std::string turkish;
    for (int i = 0; i < 400; ++i) turkish += "ş";
    // 400 two-byte letters cut to 300 scalars keep 600 bytes.
    auto cut = utf8::truncate_scalars(turkish, 300);
    EXPECT_EQ(utf8::count_scalars(cut), 300u);
    EXPECT_EQ(cut.size(), 600u);
    EXPECT_EQ(utf8::truncate_scalars("kısa", 300), "kısa");
    // trim removes Unicode spaces such as the no-break and ideographic spaces, not only ASCII
    // whitespace.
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
        // The trailing x checks that decoding stops after one scalar: pos ends at the character's
        // byte length.
        EXPECT_EQ(utf8::next_scalar(c.utf8 + "x", pos), c.scalar) << c.utf8;
        EXPECT_EQ(pos, c.utf8.size()) << c.utf8;
        // Scalars above 0xFFFF encode as a surrogate pair; 0xFFFF still fits one unit.
        EXPECT_EQ(utf16::encode(c.scalar), c.utf16) << c.utf8;
        EXPECT_EQ(utf16::first_code_point(c.utf16 + u"x"), c.scalar) << c.utf8;
    }
}

TEST(Utf8, DecodersStopAtTheEndOfWhatTheyAreGiven) {
    // A sequence cut short ends with the text.
    std::size_t pos = 0;
    // A four-byte lead is followed by only one more byte here, so pos stops at the end of the
    // text, 2, not past it.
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
    // An empty string yields 0, and a lone high or low surrogate is returned as it is.
    for (const auto& c : cases) EXPECT_EQ(utf16::first_code_point(c.units), c.first);
}

TEST(Json, ParseRecordsDuplicateKeysByPointer) {
    auto doc =
        json::parse(R"({"t":"connect","ice":[{"urls":["stun:a"],"urls":["x"]},[1]],"t":"x"})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value["t"], "x");  // last value wins
    // Duplicates in the top-level object are named by the empty pointer.
    EXPECT_TRUE(doc->has_duplicate_key("", "t"));
    // /ice/0 is the object inside the first array element, whose urls key repeats; /ice/1 is an
    // array and has no keys.
    EXPECT_TRUE(doc->has_duplicates("/ice/0"));
    EXPECT_FALSE(doc->has_duplicates("/ice/1"));
    EXPECT_EQ(doc->value["ice"][0]["urls"][0], "x");
}

// Arrays and objects in turn, `depth` levels, the deepest holding `inner`:
// {"a/~":[{"a/~":[ ... inner ... ]}]}.
std::string nested(std::size_t depth, const std::string& inner) {
    std::string open, close;
    for (std::size_t level = 0; level < depth; ++level) {
        // Even levels open an object under the key 'a/~' and odd levels an array; close is built
        // in reverse so the brackets match.
        open += level % 2 ? "[" : R"({"a/~":)";
        close.insert(0, level % 2 ? "]" : "}");
    }
    return open + inner + close;
}

// The pointer of nested()'s container at `level` (1 for the outermost):
// "", "/a~1~0", "/a~1~0/0", ...
std::string nested_pointer(std::size_t level) {
    std::string pointer;
    // The pointer alternates the same way: an object's child is reached through key 'a/~', escaped
    // in the pointer as a~1~0, and an array's through index 0.
    for (std::size_t above = 1; above < level; ++above)
        pointer = above % 2 ? json::child_pointer(pointer, "a/~") : json::child_pointer(pointer, 0);
    return pointer;
}

TEST(Json, ParseAcceptsNestingUpToTheLimitAndRefusesDeeper) {
    // At the limit, even as the value of a message's key: read, and written
    // back the same (the writer recurses over the whole depth).
    const auto at_limit = nested(json::kMaxDepth - 1, "[]");
    ASSERT_TRUE(json::parse(at_limit));
    // dump reproduces the input byte for byte, since it writes compactly.
    EXPECT_EQ(json::dump(json::parse(at_limit)->value), at_limit);
    // The message object adds one level to the kMaxDepth - 1 of nested, and the number inside adds
    // none, so this too is exactly kMaxDepth.
    const auto message = R"({"t":"connect","x":)" + nested(json::kMaxDepth - 1, "1") + "}";
    EXPECT_TRUE(json::parse(message));

    // One level deeper, or far deeper, reads as not JSON at all.
    for (const auto& deeper :
         {nested(json::kMaxDepth - 1, "[[]]"), nested(json::kMaxDepth + 1, "{}"),
          R"({"t":"connect","x":)" + nested(json::kMaxDepth, "1") + "}",
          std::string(100'000, '[') + std::string(100'000, ']'), std::string(100'000, '[')})
        EXPECT_FALSE(json::parse(deeper)) << deeper.substr(0, 40);
}

TEST(Json, DuplicateKeysAreNamedByTheirObjectsPointerAtAnyDepth) {
    const std::size_t depth = json::kMaxDepth - 1;  // the deepest level is an object
    // With an odd depth the last level of nested is an object, so the inner object is reached by
    // its key and sits at level depth + 1.
    ASSERT_EQ(depth % 2, 1u);
    const auto doc = json::parse(nested(depth, R"({"k":1,"x/y":2,"k":3,"x/y":4})"));
    ASSERT_TRUE(doc);
    const auto deepest = nested_pointer(depth + 1);
    EXPECT_TRUE(doc->has_duplicates(deepest));
    EXPECT_TRUE(doc->has_duplicate_key(deepest, "k"));
    EXPECT_TRUE(doc->has_duplicate_key(deepest, "x/y"));
    // 'a/~' appears once in each ancestor object and not in the deepest one.
    EXPECT_FALSE(doc->has_duplicate_key(deepest, "a/~"));
    // Its ancestors held no key twice; pointers that name nothing or are
    // malformed find nothing.
    for (const auto& other : {nested_pointer(depth), nested_pointer(depth - 1), std::string(),
                              deepest + "/k", std::string("a~1~0"), std::string("/a~2")})
        EXPECT_FALSE(doc->has_duplicates(other)) << other;

    // Several objects with repeats under one long key, and in an array.
    const std::string long_key(100'000, 'k');
    // Pointers built from a 100000-character key must still find the objects beneath it.
    const auto wide = json::parse(R"({")" + long_key +
                                  R"(":[{"a":0},{"a":0,"a":1},{"b":0,"b":0,"c":0}],"t":1,"t":2})");
    ASSERT_TRUE(wide);
    const auto list = json::child_pointer("", long_key);
    EXPECT_FALSE(wide->has_duplicates(json::child_pointer(list, 0)));
    EXPECT_TRUE(wide->has_duplicate_key(json::child_pointer(list, 1), "a"));
    EXPECT_TRUE(wide->has_duplicate_key(json::child_pointer(list, 2), "b"));
    EXPECT_FALSE(wide->has_duplicate_key(json::child_pointer(list, 2), "c"));
    // Repeats inside the array's elements are not reported on the array itself.
    EXPECT_FALSE(wide->has_duplicates(list));
    EXPECT_TRUE(wide->has_duplicate_key("", "t"));
}

TEST(Json, ParseRefusesWhatIsNotOneJsonValue) {
    // Empty text, an unclosed object, trailing text, a bare word, an ill-formed byte in a string
    // and a trailing comma are all refused.
    for (const char* bad : {"", "{", "{} x", "nope", "{\"a\":\"\xff\"}", "[1,]"})
        EXPECT_FALSE(json::parse(bad)) << bad;
    // Whitespace around a single value is allowed.
    EXPECT_TRUE(json::parse("  [1, 2]\n"));
}

TEST(Json, DumpIsCompactSortedAndKeepsUtf8) {
    json::Value v = {
        {"t", "reject"}, {"sid", "ö"}, {"reason", "busy"}, {"n", {{"b", 1}, {"a", nullptr}}}};
    // Keys come out sorted with no spaces, and ö stays as UTF-8 rather than an escape.
    EXPECT_EQ(json::dump(v), R"({"n":{"a":null,"b":1},"reason":"busy","sid":"ö","t":"reject"})");
    // An ill-formed byte in a string is replaced when written.
    EXPECT_EQ(json::dump(json::Value("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velmar
