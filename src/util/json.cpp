#include "util/json.hpp"

#include <vector>

namespace velmar::json {

namespace {

// Builds the DOM like nlohmann's own SAX parser, and keeps track of where it is
// so that objects with a repeated key can be named by their JSON Pointer.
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

    bool start_object(std::size_t) override {
        Value* v = place(Value::object());
        frames_.push_back({v, pointer_for_next(), {}, {}, 0});
        return true;
    }
    bool key(string_t& k) override {
        Frame& f = frames_.back();
        if (!f.seen.insert(k).second) doc_.duplicate_keys.insert({f.pointer, k});
        f.key = k;
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Value* v = place(Value::array());
        frames_.push_back({v, pointer_for_next(), {}, {}, 0});
        return true;
    }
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
        std::string pointer;
        std::set<std::string> seen;
        std::string key;
        std::size_t index;
    };

    std::string pointer_for_next() {
        // Called after place(): the new container is the element just added.
        if (frames_.empty()) return "";
        Frame& parent = frames_.back();
        if (parent.value->is_object()) return child_pointer(parent.pointer, parent.key);
        return child_pointer(parent.pointer, parent.index - 1);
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
        ++f.index;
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
