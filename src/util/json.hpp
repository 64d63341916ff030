#pragma once
// JSON reading and writing on nlohmann-json. Objects keep their keys sorted,
// which is the order every wire message needs. The reader also remembers
// which objects held a key twice, since some readers must refuse those.

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace velmar::json {

using Value = nlohmann::json;

struct Document {
    Value value;
    // (JSON Pointer of the object: "" for the root, "/ice/0", ...; the key)
    // for every key that occurs more than once in an object.
    std::set<std::pair<std::string, std::string>> duplicate_keys;

    bool has_duplicates(const std::string& pointer) const {
        auto it = duplicate_keys.lower_bound({pointer, ""});
        return it != duplicate_keys.end() && it->first == pointer;
    }
    bool has_duplicate_key(const std::string& pointer, const std::string& key) const {
        return duplicate_keys.count({pointer, key}) != 0;
    }
};

// Parses a whole text (white space around the value allowed, nothing else);
// nullopt when it is not JSON or not valid UTF-8. For duplicate keys the last
// value is kept.
std::optional<Document> parse(std::string_view text);

// Compact form, keys in ascending byte order, UTF-8 written as is; invalid
// UTF-8 in strings becomes U+FFFD.
std::string dump(const Value& value);

// Appends a JSON Pointer segment (escaping "~" and "/").
std::string child_pointer(const std::string& pointer, std::string_view key);
std::string child_pointer(const std::string& pointer, std::size_t index);

}  // namespace velmar::json
