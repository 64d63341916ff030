#pragma once
// JSON reading and writing on nlohmann-json. Objects keep their keys sorted,
// which is the order every wire message needs. The reader also remembers
// which objects held a key twice, since some readers must refuse those.

#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmar::json {

using Value = nlohmann::json;

// Deepest nesting of arrays and objects that parse accepts. Every message
// the agent reads is at most four levels deep; the limit leaves a wide
// margin and keeps what recurses over a value (dump, copy, comparison) far
// from the end of any thread's stack. A deeper text reads as invalid.
inline constexpr std::size_t kMaxDepth = 512;

// The objects that held a key more than once, by JSON Pointer. Stored as a
// tree of pointer segments, so that a long path leading to many such objects
// is kept once and the record stays linear in the size of the text.
struct DuplicateKeys {
    struct Node {
        // By segment as written in the text (unescaped); array elements by
        // their decimal index.
        std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
        // The keys this object held more than once.
        std::set<std::string, std::less<>> keys;
    };
    Node root;

    // The node at a JSON Pointer ("" for the root, "/ice/0", ...); null when
    // no object at or below it held a key twice, or the pointer is malformed.
    const Node* find(std::string_view pointer) const;
};

struct Document {
    Value value;
    DuplicateKeys duplicate_keys;

    bool has_duplicates(std::string_view pointer) const {
        const auto* node = duplicate_keys.find(pointer);
        return node && !node->keys.empty();
    }
    bool has_duplicate_key(std::string_view pointer, std::string_view key) const {
        const auto* node = duplicate_keys.find(pointer);
        return node && node->keys.contains(key);
    }
};

// Parses a whole text (white space around the value allowed, nothing else);
// nullopt when it is not JSON, not valid UTF-8 or nested deeper than
// kMaxDepth. For duplicate keys the last value is kept. Time and memory are
// linear in the text's size.
std::optional<Document> parse(std::string_view text);

// Compact form, keys in ascending byte order, UTF-8 written as is; invalid
// UTF-8 in strings becomes U+FFFD.
std::string dump(const Value& value);

// Appends a JSON Pointer segment (escaping "~" and "/").
std::string child_pointer(const std::string& pointer, std::string_view key);
std::string child_pointer(const std::string& pointer, std::size_t index);

}  // namespace velmar::json
