/*
 * Checks the signaling messages in both directions: writers must give byte-exact JSON, and readers
 * must pull typed fields out of parsed documents. The writer cases show keys in sorted order and
 * absent optionals written as null. A bye detail is cut by characters, not bytes, and invalid
 * UTF-8 still yields parseable JSON. The reader cases show strict typing: a wrong type, a
 * duplicate key or one bad list entry gives nothing, never a partial result. Readers are fed
 * documents built by `doc_of`, and candidates are also checked through a full write-then-read
 * round trip.
 */
#include "signaling/messages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace velmar::signaling {
namespace {

// Parses the text and records a non-fatal failure that shows the text if it does not parse. It
// then returns a default Document, so the rest of the test still runs and fails on its own checks
// instead of crashing.
json::Document doc_of(const std::string& text) {
    auto doc = json::parse(text);
    EXPECT_TRUE(doc) << text;
    return doc ? std::move(*doc) : json::Document{};
}

// Every expected string lists keys alphabetically, for example "hostname", "id", "pending",
// "secret", "t". A ticket at the uint64 maximum must come out as a plain integer, not in float
// notation.
TEST(SignalingWriters, EveryMessageIsByteExact) {
    IceCandidate full{"candidate:1 1 UDP 2122252543 192.168.1.5 50000 typ host", "0", 0, "abcd",
                      "stun:stun.example.org:3478"};
    // Every optional is empty here. The expected output still writes sdpMid, sdpMLineIndex and
    // usernameFragment as null, but leaves the "url" key out entirely.
    IceCandidate bare{"candidate:2 1 TCP 1 10.0.0.1 9 typ host tcptype active", std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt};
    struct Case {
        std::string got, want;
    } cases[] = {
        {register_message(std::nullopt, std::nullopt, "", std::nullopt),
         R"({"hostname":"","id":null,"pending":null,"secret":null,"t":"register"})"},
        {register_message("123456789", "s3cr3t", "Muhasebe-Mac",
                          PendingTicket{18446744073709551615u, "0f"}),
         R"({"hostname":"Muhasebe-Mac","id":"123456789","pending":{"key":"0f","ticket":18446744073709551615},"secret":"s3cr3t","t":"register"})"},
        {ask("s-1"), R"({"sid":"s-1","t":"ask"})"},
        {reject("s-1", "bad_password"), R"({"reason":"bad_password","sid":"s-1","t":"reject"})"},
        {offer("s-1", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"),
         R"({"sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n","sid":"s-1","t":"offer"})"},
        {ice("s-1", full),
         R"({"candidate":{"candidate":"candidate:1 1 UDP 2122252543 192.168.1.5 50000 typ host","sdpMLineIndex":0,"sdpMid":"0","url":"stun:stun.example.org:3478","usernameFragment":"abcd"},"sid":"s-1","t":"ice"})"},
        {ice("s-1", bare),
         R"({"candidate":{"candidate":"candidate:2 1 TCP 1 10.0.0.1 9 typ host tcptype active","sdpMLineIndex":null,"sdpMid":null,"usernameFragment":null},"sid":"s-1","t":"ice"})"},
        {bye("s-1"), R"({"sid":"s-1","t":"bye"})"},
        {bye_failed("s-1", "oturum başlatılamadı: \"x\""),
         R"({"detail":"oturum başlatılamadı: \"x\"","reason":"agent_error","sid":"s-1","t":"bye"})"},
        {request("Acme A.Ş.", "Ayşe", "Yazıcı", "çalışmıyor\nyardım",
                 "00112233445566778899aabbccddeeff"),
         R"({"company":"Acme A.Ş.","contact":"Ayşe","description":"çalışmıyor\nyardım","key":"00112233445566778899aabbccddeeff","subject":"Yazıcı","t":"request"})"},
        {request("", "", "", "", "k"),
         R"({"company":"","contact":"","description":"","key":"k","subject":"","t":"request"})"},
        {request_cancel(), R"({"t":"request-cancel"})"},
        {enroll("Ön Büro", "Şube 2", "pa\"ss", "master"),
         R"({"group":"Şube 2","master":"master","name":"Ön Büro","password":"pa\"ss","t":"enroll"})"},
        {web_request_result(nullptr, true, "", std::nullopt),
         R"({"ok":true,"reason":"","rid":null,"t":"web-request-result","ticket":null})"},
        {web_request_result("r7", false, "already", 42),
         R"({"ok":false,"reason":"already","rid":"r7","t":"web-request-result","ticket":42})"},
    };
    // Each case's written bytes must equal the expected literal exactly; no parse or re-format
    // smooths over spacing or key order.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The rid argument is a parsed JSON value, not text. Passing nullptr, as in the byte-exact cases,
// writes null.
TEST(SignalingWriters, WebRequestResultEchoesRidUnchanged) {
    // The rid comes from a parsed message: numbers, strings and objects (with
    // their own nested order and non-ASCII text) must come back as they were.
    const char* rids[] = {"12345678901234",
                          "-3",
                          "1.5",
                          R"("abc-ğ")",
                          R"({"a":[1,{"b":null}],"z":"ü"})",
                          "[]",
                          "true"};
    for (const char* rid : rids) {
        // The expected output splices in the same raw rid text. So "1.5" must not be reformatted,
        // nested keys must keep their order, and "ğ"/"ü" must not be escaped.
        auto doc = doc_of(std::string(R"({"t":"web-request","rid":)") + rid + "}");
        EXPECT_EQ(web_request_result(doc.value["rid"], false, "busy", std::nullopt),
                  std::string(R"({"ok":false,"reason":"busy","rid":)") + rid +
                      R"(,"t":"web-request-result","ticket":null})");
    }
}

// The limit counts characters, so a cut at byte 300 would be wrong whenever multi-byte letters
// straddle it.
TEST(SignalingWriters, ByeDetailIsCutAt300CharactersWithoutSplittingOne) {
    // 299 ASCII letters then Turkish two-byte letters: the cut falls right
    // after the first "ş", at a byte offset that is odd.
    std::string failure(299, 'a');
    // Gives 299 + 50 = 349 characters. The first 300 are the 299 letters plus one "ş", ending at
    // byte 299 + 2 = 301.
    for (int i = 0; i < 50; ++i) failure += "ş";
    auto doc = doc_of(bye_failed("s", failure));
    std::string detail = doc.value["detail"];
    EXPECT_EQ(detail, std::string(299, 'a') + "ş");
    // A byte-based cut at 300 would leave half of the "ş" and fail this check.
    EXPECT_TRUE(utf8::valid(detail));

    std::string all_turkish;
    // 301 two-byte letters: 300 of them are kept, which is 300 × 2 = 600 bytes.
    for (int i = 0; i < 301; ++i) all_turkish += "ı";
    detail = doc_of(bye_failed("s", all_turkish)).value["detail"];
    EXPECT_EQ(utf8::count_scalars(detail), 300u);
    EXPECT_EQ(detail.size(), 600u);

    std::string exact;
    // Exactly 300 characters is within the limit, so nothing is cut.
    for (int i = 0; i < 300; ++i) exact += "ğ";
    EXPECT_EQ(doc_of(bye_failed("s", exact)).value["detail"], exact);
}

// Only parseability is checked here, not how the invalid bytes are replaced or escaped.
TEST(SignalingWriters, InvalidUtf8InATextStillGivesValidJson) {
    auto out = bye_failed("s", "read failed: \xff\xfe");
    EXPECT_TRUE(json::parse(out)) << out;
    // The text ends on a lead byte with no continuation byte after it.
    EXPECT_TRUE(json::parse(offer("s", "a\xc3")));
}

// 2^64 does not fit an unsigned 64-bit integer, so the parser stores it as a float and the reader
// rejects it. "42.0" and "1e2" are rejected even though their values are whole.
TEST(SignalingReaders, TicketIsOnlyANonNegativeIntegerWithoutFractionOrExponent) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"42", 42},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615u},
        {"9223372036854775807", 9223372036854775807u},
        {"18446744073709551616", std::nullopt},  // does not fit: parsed as a float
        {"42.0", std::nullopt},
        {"1e2", std::nullopt},
        {"-1", std::nullopt},
        {"\"42\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[42]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto doc = doc_of(std::string(R"({"t":"connect","ticket":)") + c.value + "}");
        EXPECT_EQ(ticket_field(doc.value, "ticket"), c.want) << c.value;
    }
    // A missing key, and a root that is an array rather than an object, both give nullopt.
    EXPECT_EQ(ticket_field(doc_of("{}").value, "ticket"), std::nullopt);
    EXPECT_EQ(ticket_field(doc_of("[42]").value, "ticket"), std::nullopt);
}

// `string_field` yields a value only for JSON strings, the empty one included. `text_field` turns
// every other case into "". `flag_field` is true only for the literal true, so 1 and "true" read
// as false.
TEST(SignalingReaders, TextsAndFlagsFallBackToTheirDefaults) {
    auto doc = doc_of(
        R"({"s":"Ayşe","e":"","n":null,"i":5,"o":{"x":"y"},"a":["z"],"yes":true,"no":false,"one":1,"str":"true"})");
    struct Case {
        const char* key;
        std::optional<std::string> string;
        bool flag;
    } cases[] = {
        {"s", "Ayşe", false},
        {"e", "", false},
        {"n", std::nullopt, false},
        {"i", std::nullopt, false},
        {"o", std::nullopt, false},
        {"a", std::nullopt, false},
        {"missing", std::nullopt, false},
        {"yes", std::nullopt, true},
        {"no", std::nullopt, false},
        {"one", std::nullopt, false},
        {"str", "true", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string_field(doc.value, c.key), c.string) << c.key;
        EXPECT_EQ(text_field(doc.value, c.key), c.string.value_or("")) << c.key;
        EXPECT_EQ(flag_field(doc.value, c.key), c.flag) << c.key;
    }
    // A message that is not an object has no keys at all.
    for (const char* not_object : {R"(["sid"])", "7", "\"sid\"", "null"}) {
        auto v = doc_of(not_object).value;
        EXPECT_EQ(text_field(v, "sid"), "") << not_object;
        EXPECT_FALSE(flag_field(v, "ok")) << not_object;
        EXPECT_FALSE(ticket_field(v, "ticket")) << not_object;
    }
}

// An entry is either an object or an array. As an object it has a string array "urls" plus
// optional string "username" and "credential"; unknown keys are ignored, but any repeated key is
// not. As an array it is [urls, username, credential] with one to three elements, the urls again a
// string array. Omitted username or credential read as "".
TEST(SignalingReaders, IceServerEntriesInBothForms) {
    using Servers = std::vector<IceServer>;
    struct Case {
        const char* ice;
        Servers want;
    } cases[] = {
        {R"([{"urls":["stun:a:3478"]}])", {{{"stun:a:3478"}, "", ""}}},
        {R"([{"urls":["turn:t:3478?transport=udp","turns:t:443"],"username":"u","credential":"c","extra":1}])",
         {{{"turn:t:3478?transport=udp", "turns:t:443"}, "u", "c"}}},
        {R"([{"urls":[]}])", {{{}, "", ""}}},
        {R"([[["stun:a"]],[["turn:b"],"u"],[["turn:c"],"u","p"]])",
         {{{"stun:a"}, "", ""}, {{"turn:b"}, "u", ""}, {{"turn:c"}, "u", "p"}}},
        {R"([])", {}},
        // One bad entry empties the whole list.
        {R"([{"urls":["stun:a"]},{"urls":"stun:b"}])", {}},
        {R"([{"urls":["stun:a"],"username":null}])", {}},
        {R"([{"urls":["stun:a"],"credential":5}])", {}},
        {R"([{"username":"u","credential":"c"}])", {}},
        {R"([{"urls":["stun:a",7]}])", {}},
        {R"([{"urls":["stun:a"],"urls":["stun:b"]}])", {}},
        {R"([{"urls":["stun:a"],"x":1,"x":2}])", {}},  // any key twice
        {R"([[]])", {}},
        {R"([[["stun:a"],"u","p","extra"]])", {}},
        {R"([["stun:a"]])", {}},
        {R"([[["stun:a"],null]])", {}},
        {R"([[["stun:a"],"u",1]])", {}},
        {R"(["stun:a"])", {}},
        {R"([null])", {}},
        // Not a list.
        {R"({"urls":["stun:a"]})", {}},
        {R"("stun:a")", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases) {
        auto doc = doc_of(std::string(R"({"t":"connect","sid":"s","ice":)") + c.ice + "}");
        EXPECT_EQ(read_ice_servers(doc), c.want) << c.ice;
    }
    // A message without "ice" gives an empty list, the same as an invalid one.
    EXPECT_TRUE(read_ice_servers(doc_of(R"({"t":"connect"})")).empty());

    // A duplicate key elsewhere in the message does not spoil an entry.
    auto doc = doc_of(R"({"t":"connect","t":"connect","ice":[{"urls":["stun:a"]}]})");
    EXPECT_EQ(read_ice_servers(doc), (Servers{{{"stun:a"}, "", ""}}));
    // `read_ice_server` takes a JSON pointer. An index past the end, or a string that is not a
    // pointer, gives nullopt.
    EXPECT_EQ(read_ice_server(doc, "/ice/0"), (IceServer{{"stun:a"}, "", ""}));
    EXPECT_FALSE(read_ice_server(doc, "/ice/1"));
    EXPECT_FALSE(read_ice_server(doc, "not a pointer"));
}

// "candidate" must be a string. sdpMid, usernameFragment and url may be strings, null or absent.
// sdpMLineIndex must be an integer from 0 to 65535, or null. Extra keys are ignored, but any
// repeated key drops the candidate.
TEST(SignalingReaders, Candidates) {
    const std::string c0 = "candidate:1 1 udp 2113937151 10.1.2.3 5000 typ host";
    struct Case {
        const char* candidate;
        std::optional<IceCandidate> want;
    } cases[] = {
        {R"({"candidate":"candidate:1 1 udp 2113937151 10.1.2.3 5000 typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"uf"})",
         IceCandidate{c0, "0", 0, "uf", std::nullopt}},
        {R"({"candidate":"candidate:1 1 udp 2113937151 10.1.2.3 5000 typ host","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null,"url":"stun:s"})",
         IceCandidate{c0, std::nullopt, std::nullopt, std::nullopt, "stun:s"}},
        {R"({"candidate":"a","url":null})",
         IceCandidate{"a", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"candidate":"","sdpMLineIndex":65535,"other":[1]})",
         IceCandidate{"", std::nullopt, 65535, std::nullopt, std::nullopt}},
        // Unreadable: the candidate is dropped.
        {R"({"sdpMid":"0","sdpMLineIndex":0})", std::nullopt},
        {R"({"candidate":null})", std::nullopt},
        {R"({"candidate":5})", std::nullopt},
        {R"({"candidate":"a","sdpMid":0})", std::nullopt},
        {R"({"candidate":"a","usernameFragment":false})", std::nullopt},
        {R"({"candidate":"a","sdpMLineIndex":65536})", std::nullopt},
        {R"({"candidate":"a","sdpMLineIndex":-1})", std::nullopt},
        {R"({"candidate":"a","sdpMLineIndex":0.5})", std::nullopt},
        {R"({"candidate":"a","sdpMLineIndex":"0"})", std::nullopt},
        {R"({"candidate":"a","url":1})", std::nullopt},
        {R"({"candidate":"a","candidate":"b"})", std::nullopt},
        {R"({"candidate":"a","sdpMid":"0","sdpMid":"1"})", std::nullopt},
        {R"("candidate:1 1 udp 1 10.1.2.3 5000 typ host")", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto doc = doc_of(std::string(R"({"t":"ice","sid":"s","candidate":)") + c.candidate + "}");
        EXPECT_EQ(read_candidate(doc, "/candidate"), c.want) << c.candidate;
    }
    // A pointer that names no value gives nullopt.
    EXPECT_FALSE(read_candidate(doc_of(R"({"t":"ice","sid":"s"})"), "/candidate"));
}

// Covers one candidate with every field set and one with only the candidate line. The second
// relies on the writer leaving out an absent url and writing the others as null.
TEST(SignalingReaders, CandidateSurvivesAWriteAndReadRoundTrip) {
    IceCandidate cases[] = {
        {"candidate:1 1 UDP 1 ::1 9 typ host", "video0", 3, "Üf", "turn:t"},
        {"candidate:2", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto doc = doc_of(ice("s", c));
        EXPECT_EQ(read_candidate(doc, "/candidate"), c);
    }
}

}  // namespace
}  // namespace velmar::signaling
