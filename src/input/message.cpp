/*
 * Parses one data-channel message into the InputMsg variant. The bytes are parsed as JSON and must
 * form an object without repeated keys, and its "t" picks the alternative. Typed getters fetch
 * each required key, and a missing or mistyped one makes the whole message absent. Keys that are
 * not asked for are ignored.
 */
#include "input/message.hpp"

#include "util/json.hpp"

namespace velmar::input {

namespace {

using json::Value;

// Each getter is absent when the key is missing or not of the wanted kind.

std::optional<double> number(const Value& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    // Integers and fractions both pass as double; their range is checked later, by unit in apply.
    return it->get<double>();
}

std::optional<bool> boolean(const Value& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::string> text(const Value& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A JSON integer (no fraction, no exponent) from 0 to `max`.
std::optional<std::uint64_t> whole(const Value& obj, const char* key, std::uint64_t max) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    // A non-negative integer may arrive as unsigned or as signed; both branches cap it at max.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v <= max) return v;
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        auto v = std::uint64_t(it->get<std::int64_t>());
        if (v <= max) return v;
    }
    // Reached by negatives, fractions, non-numbers and values above max.
    return std::nullopt;
}

std::optional<InputMsg> read_object(const Value& o, std::string_view t) {
    if (t == "mm") {
        auto x = number(o, "x"), y = number(o, "y");
        if (!x || !y) return std::nullopt;
        return InputMsg{InputMsg::MouseMove{*x, *y}};
    }
    if (t == "mb") {
        // 255 keeps the cast to uint8_t exact. Values 3 to 255 are accepted here and ignored by
        // apply.
        auto b = whole(o, "b", 255);
        auto d = boolean(o, "d");
        if (!b || !d) return std::nullopt;
        return InputMsg{InputMsg::MouseButton{std::uint8_t(*b), *d}};
    }
    if (t == "mw") {
        auto dy = number(o, "dy");
        if (!dy) return std::nullopt;
        return InputMsg{InputMsg::Wheel{*dy}};
    }
    if (t == "k") {
        auto code = text(o, "code");
        auto d = boolean(o, "d");
        if (!code || !d) return std::nullopt;
        return InputMsg{InputMsg::Key{std::move(*code), *d}};
    }
    if (t == "clip") {
        auto s = text(o, "text");
        if (!s) return std::nullopt;
        return InputMsg{InputMsg::Clip{std::move(*s)}};
    }
    if (t == "txt") {
        auto s = text(o, "text");
        if (!s) return std::nullopt;
        return InputMsg{InputMsg::Text{std::move(*s)}};
    }
    // Needs no key beyond "t".
    if (t == "sas") return InputMsg{InputMsg::Sas{}};
    if (t == "screen") {
        // Any 64-bit index passes; whether it names a monitor is not checked here.
        auto i = whole(o, "i", UINT64_MAX);
        if (!i) return std::nullopt;
        return InputMsg{InputMsg::Screen{*i}};
    }
    // Any other "t", for example "mx", ends here.
    return std::nullopt;
}

}  // namespace

std::optional<InputMsg> read_message(std::string_view bytes) {
    auto doc = json::parse(bytes);
    // A top-level array, string or number is refused before "t" is looked up.
    if (!doc || !doc->value.is_object() || doc->has_duplicates("")) return std::nullopt;
    auto t = text(doc->value, "t");
    if (!t) return std::nullopt;
    return read_object(doc->value, *t);
}

}  // namespace velmar::input
