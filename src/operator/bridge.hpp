#pragma once
// The UI-process side of the page bridge. The web-process module
// (web_extension/page_bridge.cpp) sends every window.velmar.invoke(name, args)
// as a user message carrying the calling frame's own URL; the shell checks the
// window and that frame's origin here, in native code, before any command
// runs, and always answers.

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "operator/config.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace velmar::console::bridge {

// The message names and layouts shared with the web-process module.
inline constexpr const char* kInvoke = "velmar.invoke";  // (name, args JSON, frame URL, main frame)
inline constexpr const char* kInvokeType = "(sssb)";
inline constexpr const char* kReplyType = "(bs)";  // (resolved, result JSON or error text)

// May a frame at `frame_url`, in the window `window_label`, call `name`?
Result<void> permit(const Config& config, std::string_view window_label, std::string_view frame_url,
                    std::string_view name);

using Handler = std::function<Result<json::Value>(std::string_view name, const json::Value& args)>;

// Answers page calls that arrive on `view`, which shows the window
// `window_label`. `config` and `handler` must outlive the view.
void attach(WebKitWebView* view, const char* window_label, const Config& config,
            const Handler& handler);

}  // namespace velmar::console::bridge
