/*
 * Implements the console side of the page-command bridge. The embedded script gives each frame an
 * invoke function that encodes a call as a velmar-command URL and fetches it with XMLHttpRequest.
 * read_call splits such a URL into a percent-decoded Call. answer then checks the window and
 * origin through permit, checks the name against config.commands, parses the arguments as JSON and
 * only then runs the handler. It turns every failure into an {"ok":false,"error":...} text, which
 * the script rejects the promise with.
 */
#include "operator/bridge.hpp"

#include <algorithm>

#include "operator/origin.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace velmar::console::bridge {

namespace {

// Globals are taken when the script is installed, before any script of the
// page runs, so a page that later replaces them does not change how calls
// travel (the console's check does not depend on it either way). A failed
// request (the page going away) still settles the promise.
constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  const XHR = XMLHttpRequest, proto = XHR.prototype, apply = Reflect.apply;
  const open = proto.open, send = proto.send, listen = EventTarget.prototype.addEventListener;
  const responseText = Object.getOwnPropertyDescriptor(proto, 'responseText').get;
  const P = Promise, E = Error, S = String, stringify = JSON.stringify, parse = JSON.parse;
  const encode = encodeURIComponent;
  function invoke(name, args) {
    return new P(function (resolve, reject) {
      const n = S(name);
      let url;
      try {
        let text = stringify(args === undefined ? null : args);
        if (typeof text !== 'string') text = 'null';
        url = 'velmar-command:' + encode(n) + '?' + encode(text);
      } catch (e) {
        reject(new E('geçersiz argümanlar: ' + n));
        return;
      }
      const request = new XHR();
      const lost = function () { reject(new E('komut yanıtlanmadı: ' + n)); };
      apply(listen, request, ['load', function () {
        let reply;
        try { reply = parse(apply(responseText, request, [])); } catch (e) { lost(); return; }
        if (reply && reply.ok === true) resolve(reply.value);
        else reject(new E(S(reply && reply.error)));
      }]);
      for (const kind of ['error', 'abort', 'timeout']) apply(listen, request, [kind, lost]);
      try {
        apply(open, request, ['GET', url]);
        apply(send, request, []);
      } catch (e) {
        lost();
      }
    });
  }
  const api = {};
  Object.defineProperty(api, 'invoke', {value: invoke});
  Object.freeze(api);
  Object.defineProperty(window, 'velmar', {value: api, writable: true, configurable: true});
})();
)JS";

// Each "%XY" with two hex digits becomes one byte and every other byte is copied unchanged,
// including '+'. For example, "a%2Fb" gives "a/b" and "%zz" gives nullopt.
std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Positions i+1 and i+2 must lie inside s. With "ab%4", i is 2 and i+2 is 4, which is at
        // least the size 4, so the escape is rejected.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = ascii::hex_digit(s[i + 1]), lo = ascii::hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The decoded byte may be any value, including NUL or bytes that are not UTF-8.
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// This is the failure shape the page script turns into Error(reply.error).
std::string refusal(std::string text) {
    return json::dump(json::Value{{"ok", false}, {"error", std::move(text)}});
}

}  // namespace

// The copy is made once, on the first call, and every later call returns the same reference.
const std::string& page_script() {
    static const std::string script = kPageScript;
    return script;
}

std::optional<Call> read_call(std::string_view url) {
    const std::string_view prefix = "velmar-command:";
    if (!url.starts_with(prefix)) return std::nullopt;
    url.remove_prefix(prefix.size());
    // The name runs up to the first '?' and the arguments are everything after it. For example,
    // "velmar-command:notify?%7B%7D" gives the name "notify" and the args "{}".
    const auto question = url.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    auto name = percent_decode(url.substr(0, question));
    auto args = percent_decode(url.substr(question + 1));
    if (!name || !args) return std::nullopt;
    return Call{std::move(*name), std::move(*args)};
}

Result<void> permit(const Config& config, bool from_main, std::string_view initiator,
                    std::string_view name) {
    // A frame outside the main window is refused whatever its origin.
    if (!from_main || !allowed(initiator, config.allowed_origins))
        return Error("izin verilmedi: " + utf8::lenient(name));
    return success();
}

std::string answer(const Config& config, bool from_main, std::string_view initiator,
                   std::string_view url, const Handler& handler) {
    // A malformed URL is refused before any permission check, with a message that does not echo
    // the name.
    const auto call = read_call(url);
    if (!call) return refusal("geçersiz istek");
    // The lenient copy is used only in messages. The raw bytes of call->name are what get compared
    // and handed to the handler.
    const std::string name = utf8::lenient(call->name);
    if (auto ok = permit(config, from_main, initiator, call->name); !ok)
        return refusal(ok.error().text());
    const auto& known = config.commands;
    // An empty handler is reported as an unknown command, so a listed name never reaches an empty
    // std::function.
    if (std::find(known.begin(), known.end(), call->name) == known.end() || !handler)
        return refusal("bilinmeyen komut: " + name);
    // The arguments are parsed only after the caller and the name have passed.
    auto args = json::parse(call->args);
    if (!args) return refusal("geçersiz argümanlar: " + name);
    auto result = handler(call->name, args->value);
    if (!result) return refusal(result.error().text());
    return json::dump(json::Value{{"ok", true}, {"value", std::move(*result)}});
}

}  // namespace velmar::console::bridge
