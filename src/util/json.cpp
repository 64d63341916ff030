#include "util/json.hpp"

#include <algorithm>
#include <vector>

namespace velmar::json {

namespace {

// Builds the DOM like nlohmann's own SAX parser, refusing nesting deeper than
// kMaxDepth. Each open level keeps only its container and current key; the
// JSON Pointer of an object is spelled out (as a path in duplicate_keys) only
// once one of its keys turns out to be repeated.
class Builder : public nlohmann::json_sax<Value> {
  public:
    explicit Builder(Document& doc) : doc_(doc) {}

    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool v) override { return put(Value(v)); }
    bool number_integer(number_integer_t v) override { return put(Value(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
    bool string(string_t& v) override { return put(Value(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Value::object()); }
    bool key(string_t& k) override {
        Frame& f = frames_.back();
        // The earlier value under this key is complete by now.
        if (f.value->contains(k)) node_of(frames_.size() - 1).keys.insert(k);
        f.key = std::move(k);
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    struct Frame {
        Value* value;
        std::string key;                      // objects: the key of the value being read
        DuplicateKeys::Node* node = nullptr;  // made on the first duplicate at or below
    };

    bool open(Value container) {
        if (frames_.size() == kMaxDepth) return false;
        frames_.push_back({place(std::move(container)), {}, nullptr});
        return true;
    }

    // The duplicate-key node of the container open at `level`, made along
    // with any missing ones above it. A level's segment in its parent is the
    // parent's current key, or the index of the parent's last element.
    DuplicateKeys::Node& node_of(std::size_t level) {
        Frame& f = frames_[level];
        if (f.node) return *f.node;
        if (level == 0) return *(f.node = &doc_.duplicate_keys.root);
        const Frame& parent = frames_[level - 1];
        std::string segment =
            parent.value->is_object() ? parent.key : std::to_string(parent.value->size() - 1);
        auto& child = node_of(level - 1).children[std::move(segment)];
        if (!child) child = std::make_unique<DuplicateKeys::Node>();
        return *(f.node = child.get());
    }

    Value* place(Value v) {
        if (frames_.empty()) {
            doc_.value = std::move(v);
            return &doc_.value;
        }
        Frame& f = frames_.back();
        if (f.value->is_object()) {
            Value& slot = (*f.value)[f.key];
            slot = std::move(v);
            return &slot;
        }
        f.value->push_back(std::move(v));
        return &f.value->back();
    }
    bool put(Value v) {
        place(std::move(v));
        return true;
    }

    Document& doc_;
    std::vector<Frame> frames_;
};

}  // namespace

const DuplicateKeys::Node* DuplicateKeys::find(std::string_view pointer) const {
    const Node* node = &root;
    while (!pointer.empty()) {
        if (pointer.front() != '/') return nullptr;
        pointer.remove_prefix(1);
        const auto end = std::min(pointer.find('/'), pointer.size());
        std::string segment;
        for (std::size_t i = 0; i < end; ++i) {
            if (pointer[i] != '~') {
                segment += pointer[i];
            } else if (i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
                segment += pointer[++i] == '0' ? '~' : '/';
            } else {
                return nullptr;
            }
        }
        pointer.remove_prefix(end);
        const auto it = node->children.find(segment);
        if (it == node->children.end()) return nullptr;
        node = it->second.get();
    }
    return node;
}

std::optional<Document> parse(std::string_view text) {
    Document doc;
    Builder builder(doc);
    try {
        if (!Value::sax_parse(text.begin(), text.end(), &builder,
                              nlohmann::detail::input_format_t::json, true))
            return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return doc;
}

std::string dump(const Value& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string child_pointer(const std::string& pointer, std::string_view key) {
    std::string out = pointer + "/";
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

std::string child_pointer(const std::string& pointer, std::size_t index) {
    return pointer + "/" + std::to_string(index);
}

}  // namespace velmar::json
