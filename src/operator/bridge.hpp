#pragma once
// The page side of the console's native commands, without the web engine.
//
// Every frame gets `window.velmar.invoke(name, args)` from `page_script()`.
// The script sends each call as a request for a URL of the console's private
// scheme: "velmar-command:" followed by the name, "?" and the arguments as
// JSON, both percent-encoded. The engine hands the request to the console
// together with its initiator, the origin of the document whose script made
// it, which the engine sets and no page script can change; the console
// checks that origin and the window here, runs the command and answers with
// a JSON text that settles the promise.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "operator/config.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace velmar::console::bridge {

inline constexpr const char* kScheme = "velmar-command";

// The script installed in every frame of every page before the page's own
// scripts run.
const std::string& page_script();

// One call as the page script sends it.
struct Call {
    std::string name;  // may be any bytes; checked against the command names
    std::string args;  // JSON text
    bool operator==(const Call&) const = default;
};
// Reads "velmar-command:NAME?ARGS" (the URL as the engine encodes it);
// nullopt for another scheme, a missing "?" or a broken percent escape.
std::optional<Call> read_call(std::string_view url);

// May a document of the origin `initiator` (its serialisation, e.g.
// "http://localhost:8080") in the main window (`from_main`) call `name`?
Result<void> permit(const Config& config, bool from_main, std::string_view initiator,
                    std::string_view name);

using Handler = std::function<Result<json::Value>(std::string_view name, const json::Value& args)>;

// The answer to the request for `url`: {"ok":true,"value":RESULT} or
// {"ok":false,"error":TEXT}. The window and origin are checked first, then
// the name and the arguments; only then does `handler` run.
std::string answer(const Config& config, bool from_main, std::string_view initiator,
                   std::string_view url, const Handler& handler);

}  // namespace velmar::console::bridge
