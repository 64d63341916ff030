/*
 * Builds the JSON text of every message the agent sends and reads typed values out of the server's
 * messages. Each writer starts from message(), which puts the type under "t", passes its strings
 * through text() and serializes with json::dump; optional values are written as JSON null rather
 * than left out, except a candidate's "url". The readers go through member(), which gives nullptr
 * for non-objects and absent keys, and return nullopt or an empty result instead of throwing on a
 * wrong type. The ICE server and candidate readers take a json::Document plus a JSON pointer so
 * that has_duplicates can check the very object being read.
 */
#include "signaling/messages.hpp"

#include "util/utf8.hpp"

namespace velmar::signaling {

namespace {

// nlohmann keeps object keys in a std::map, so every object below comes out
// with its keys in ascending byte order, nested objects included.
json::Value message(std::string_view type) {
    json::Value v = json::Value::object();
    v["t"] = std::string(type);
    return v;
}

// Gives JSON null for nullopt, so the callers write the key either way.
json::Value text_or_null(const std::optional<std::string>& text) {
    if (text) return *text;
    return nullptr;
}

// Lenient so that bytes that are not UTF-8 (e.g. from a failure text of the
// system) still make a valid message instead of an exception.
std::string text(std::string_view s) { return utf8::lenient(s); }

// Returns a pointer into `object`, not a copy. A non-object gives nullptr, so callers need no type
// check of their own.
const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    return &*it;
}

// All or nothing: a single non-string element, as in ["a", 5], rejects the whole array.
std::optional<std::vector<std::string>> string_array(const json::Value& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Both a malformed pointer and a path that is not there come back as nullptr, since the pointer
// constructor and at() report them by throwing.
const json::Value* at_pointer(const json::Value& root, const std::string& pointer) {
    try {
        const json::Value& v = root.at(json::Value::json_pointer(pointer));
        return &v;
    } catch (const nlohmann::json::exception&) {
        return nullptr;
    }
}

// Accepts two shapes: an object with a required "urls" string array and optional string "username"
// and "credential", or an array of 1 to 3 elements in that same order. A missing username or
// credential stays an empty string; any other shape or type gives nullopt.
std::optional<IceServer> read_ice_server_value(const json::Document& doc, const json::Value& v,
                                               const std::string& pointer) {
    IceServer server;
    if (v.is_object()) {
        // An object that the document records as having a repeated key does not read.
        if (doc.has_duplicates(pointer)) return std::nullopt;
        const json::Value* urls = member(v, "urls");
        if (!urls) return std::nullopt;
        auto list = string_array(*urls);
        if (!list) return std::nullopt;
        server.urls = std::move(*list);
        if (const json::Value* u = member(v, "username")) {
            if (!u->is_string()) return std::nullopt;
            server.username = u->get<std::string>();
        }
        if (const json::Value* c = member(v, "credential")) {
            if (!c->is_string()) return std::nullopt;
            server.credential = c->get<std::string>();
        }
        return server;
    }
    if (v.is_array()) {
        // Example: [["a"]] gives urls only, [["a"], "u", "c"] fills all three, and [] or a fourth
        // element fails.
        if (v.empty() || v.size() > 3) return std::nullopt;
        auto list = string_array(v[0]);
        if (!list) return std::nullopt;
        server.urls = std::move(*list);
        if (v.size() >= 2) {
            if (!v[1].is_string()) return std::nullopt;
            server.username = v[1].get<std::string>();
        }
        if (v.size() == 3) {
            if (!v[2].is_string()) return std::nullopt;
            server.credential = v[2].get<std::string>();
        }
        return server;
    }
    return std::nullopt;
}

}  // namespace

// ---- agent to server ----

std::string register_message(const std::optional<std::string>& id,
                             const std::optional<std::string>& secret, std::string_view hostname,
                             const std::optional<PendingTicket>& pending) {
    json::Value v = message("register");
    v["hostname"] = text(hostname);
    v["id"] = text_or_null(id);
    v["secret"] = text_or_null(secret);
    // "pending" is an object with "key" and "ticket" when given, otherwise null, so the key is
    // present in both cases.
    if (pending) {
        json::Value p = json::Value::object();
        p["key"] = text(pending->key);
        p["ticket"] = pending->ticket;
        v["pending"] = std::move(p);
    } else {
        v["pending"] = nullptr;
    }
    return json::dump(v);
}

std::string ask(std::string_view sid) {
    json::Value v = message("ask");
    v["sid"] = text(sid);
    return json::dump(v);
}

std::string reject(std::string_view sid, std::string_view reason) {
    json::Value v = message("reject");
    v["sid"] = text(sid);
    v["reason"] = text(reason);
    return json::dump(v);
}

std::string offer(std::string_view sid, std::string_view sdp) {
    json::Value v = message("offer");
    v["sid"] = text(sid);
    v["sdp"] = text(sdp);
    return json::dump(v);
}

// sdpMid, sdpMLineIndex and usernameFragment are written as null when absent, while url is left
// out entirely when absent.
json::Value candidate_json(const IceCandidate& candidate) {
    json::Value v = json::Value::object();
    v["candidate"] = text(candidate.candidate);
    v["sdpMid"] = text_or_null(candidate.sdp_mid);
    if (candidate.sdp_mline_index)
        v["sdpMLineIndex"] = *candidate.sdp_mline_index;
    else
        v["sdpMLineIndex"] = nullptr;
    v["usernameFragment"] = text_or_null(candidate.username_fragment);
    if (candidate.url) v["url"] = text(*candidate.url);
    return v;
}

std::string ice(std::string_view sid, const IceCandidate& candidate) {
    json::Value v = message("ice");
    v["sid"] = text(sid);
    v["candidate"] = candidate_json(candidate);
    return json::dump(v);
}

std::string bye(std::string_view sid) {
    json::Value v = message("bye");
    v["sid"] = text(sid);
    return json::dump(v);
}

std::string bye_failed(std::string_view sid, std::string_view failure_text) {
    json::Value v = message("bye");
    v["sid"] = text(sid);
    v["reason"] = "agent_error";
    // The limit of 300 is applied to the text after text() has repaired it.
    v["detail"] = utf8::truncate_scalars(text(failure_text), 300);
    return json::dump(v);
}

std::string request(std::string_view company, std::string_view contact, std::string_view subject,
                    std::string_view description, std::string_view key) {
    json::Value v = message("request");
    v["company"] = text(company);
    v["contact"] = text(contact);
    v["subject"] = text(subject);
    v["description"] = text(description);
    v["key"] = text(key);
    return json::dump(v);
}

std::string request_cancel() { return json::dump(message("request-cancel")); }

std::string enroll(std::string_view name, std::string_view group, std::string_view password,
                   std::string_view master) {
    json::Value v = message("enroll");
    v["name"] = text(name);
    v["group"] = text(group);
    v["password"] = text(password);
    v["master"] = text(master);
    return json::dump(v);
}

std::string web_request_result(const json::Value& rid, bool ok, std::string_view reason,
                               std::optional<std::uint64_t> ticket) {
    json::Value v = message("web-request-result");
    // rid is copied back as given, whatever JSON type the server sent.
    v["rid"] = rid;
    v["ok"] = ok;
    v["reason"] = text(reason);
    if (ticket)
        v["ticket"] = *ticket;
    else
        v["ticket"] = nullptr;
    return json::dump(v);
}

// ---- server to agent ----

std::string text_field(const json::Value& message, std::string_view key) {
    // A missing key, a non-string value and an empty string all give the same empty text.
    return string_field(message, key).value_or(std::string());
}

std::optional<std::string> string_field(const json::Value& message, std::string_view key) {
    const json::Value* v = member(message, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool flag_field(const json::Value& message, std::string_view key) {
    const json::Value* v = member(message, key);
    // Only JSON true counts: the string "true" or the number 1 reads as false.
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::uint64_t> ticket_field(const json::Value& message, std::string_view key) {
    const json::Value* v = member(message, key);
    if (!v) return std::nullopt;
    // The parser keeps "42" as an integer but "42.0" and "1e2" as floats, so
    // the integer kinds are exactly the numbers written without fraction or
    // exponent.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // A non-negative value held in the signed kind is still accepted; a negative one such as -5
    // reads as absent.
    if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::optional<IceServer> read_ice_server(const json::Document& doc, const std::string& pointer) {
    // An unreachable pointer reads as nullopt, just like a malformed entry.
    const json::Value* v = at_pointer(doc.value, pointer);
    if (!v) return std::nullopt;
    return read_ice_server_value(doc, *v, pointer);
}

// One bad entry empties the whole list: [{"urls":["a"]}, 5] gives no servers, not one.
std::vector<IceServer> read_ice_servers(const json::Document& doc) {
    const json::Value* list = member(doc.value, "ice");
    if (!list || !list->is_array()) return {};
    // Each entry's pointer is derived from the list's, so that the duplicate check looks at that
    // very entry.
    const std::string list_pointer = json::child_pointer("", "ice");
    std::vector<IceServer> out;
    out.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto server = read_ice_server_value(doc, (*list)[i], json::child_pointer(list_pointer, i));
        if (!server) return {};
        out.push_back(std::move(*server));
    }
    return out;
}

std::optional<IceCandidate> read_candidate(const json::Document& doc, const std::string& pointer) {
    const json::Value* v = at_pointer(doc.value, pointer);
    // The candidate must be an object without repeated keys; only "candidate", which must be a
    // string, is required.
    if (!v || !v->is_object() || doc.has_duplicates(pointer)) return std::nullopt;
    IceCandidate c;
    const json::Value* cand = member(*v, "candidate");
    if (!cand || !cand->is_string()) return std::nullopt;
    c.candidate = cand->get<std::string>();

    // sdpMid and usernameFragment share one rule: absent or null leaves the field empty, a string
    // fills it, and any other type rejects the whole candidate.
    for (auto [key, slot] :
         {std::pair{"sdpMid", &c.sdp_mid}, std::pair{"usernameFragment", &c.username_fragment}}) {
        const json::Value* f = member(*v, key);
        if (!f || f->is_null()) continue;
        if (!f->is_string()) return std::nullopt;
        *slot = f->get<std::string>();
    }
    // The index must fit in 16 bits, 0 to 65535: 70000 or -1 rejects the candidate, and so does
    // 1.0, which the parser stores as a float.
    if (const json::Value* f = member(*v, "sdpMLineIndex"); f && !f->is_null()) {
        if (f->is_number_unsigned()) {
            auto n = f->get<std::uint64_t>();
            if (n > 0xFFFF) return std::nullopt;
            c.sdp_mline_index = static_cast<std::uint16_t>(n);
        } else if (f->is_number_integer()) {
            auto n = f->get<std::int64_t>();
            if (n < 0 || n > 0xFFFF) return std::nullopt;
            c.sdp_mline_index = static_cast<std::uint16_t>(n);
        } else {
            return std::nullopt;
        }
    }
    // An optional key: null reads as absent, like the other optional keys.
    if (const json::Value* f = member(*v, "url"); f && !f->is_null()) {
        if (!f->is_string()) return std::nullopt;
        c.url = f->get<std::string>();
    }
    return c;
}

}  // namespace velmar::signaling
