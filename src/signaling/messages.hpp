#pragma once
// The signaling protocol's messages: writers for everything the agent sends
// (compact JSON, keys in ascending byte order) and readers for the values of
// what the server sends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signaling/ice_types.hpp"
#include "util/json.hpp"

namespace velmar::signaling {

// ---- agent to server ----

struct PendingTicket {
    std::uint64_t ticket;
    std::string key;
};

// "register": `id`/`secret` null when absent, `pending` null when absent.
std::string register_message(const std::optional<std::string>& id,
                             const std::optional<std::string>& secret, std::string_view hostname,
                             const std::optional<PendingTicket>& pending);
std::string ask(std::string_view sid);
std::string reject(std::string_view sid, std::string_view reason);
std::string offer(std::string_view sid, std::string_view sdp);
std::string ice(std::string_view sid, const IceCandidate& candidate);
// "bye" after a normal end: only "sid" and "t".
std::string bye(std::string_view sid);
// "bye" after a failure: "reason" "agent_error" and the first 300 characters
// of `failure_text` as "detail".
std::string bye_failed(std::string_view sid, std::string_view failure_text);
std::string request(std::string_view company, std::string_view contact, std::string_view subject,
                    std::string_view description, std::string_view key);
std::string request_cancel();
std::string enroll(std::string_view name, std::string_view group, std::string_view password,
                   std::string_view master);
std::string web_request_result(const json::Value& rid, bool ok, std::string_view reason,
                               std::optional<std::uint64_t> ticket);

// The W3C candidate object (also used by the session's own writers).
json::Value candidate_json(const IceCandidate& candidate);

// ---- server to agent ----

// The value at `key` when it is a JSON string, else the empty text (also for
// a `message` that is not an object).
std::string text_field(const json::Value& message, std::string_view key);
// The string value at `key`, or nullopt when missing or of another type.
std::optional<std::string> string_field(const json::Value& message, std::string_view key);
// True only when the value is JSON true.
bool flag_field(const json::Value& message, std::string_view key);
// A non-negative integer that fits in 64 bits, written without fraction or
// exponent; anything else reads as absent.
std::optional<std::uint64_t> ticket_field(const json::Value& message, std::string_view key);

// One ICE server entry at `pointer` in `doc` (object or 1-3 element array).
std::optional<IceServer> read_ice_server(const json::Document& doc, const std::string& pointer);
// The "ice" list of a "connect" at the document's root: empty when missing,
// not an array, or when any entry does not read.
std::vector<IceServer> read_ice_servers(const json::Document& doc);
// The candidate object at `pointer`; nullopt when it does not read.
std::optional<IceCandidate> read_candidate(const json::Document& doc, const std::string& pointer);

}  // namespace velmar::signaling
