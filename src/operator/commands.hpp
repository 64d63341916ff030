#pragma once
// The three native commands that the page calls as
// `window.velmar.invoke(name, args)`: "capture", "desktop_info" and "notify".
// Which frames may call them is checked by the shell before they run.

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace velmar::console::commands {

// What the commands need of the console around them.
class Context {
  public:
    virtual ~Context() = default;
    // The window "main" exists and reports keyboard focus (false when it is
    // missing or its focus cannot be read).
    virtual bool main_focused() = 0;
    // Shows a system notification; failures are ignored.
    virtual void show_notification(std::string title, std::string body) = 0;
    // Asks for the user's attention on the main window, if there is one.
    virtual void request_attention() = 0;
    // The switch of the key hook.
    virtual void set_capture(bool on) = 0;
    // The application's version ("0.1.0").
    virtual std::string version() = 0;
};

inline constexpr std::size_t kTitleLimit = 120;  // Unicode scalar values
inline constexpr std::size_t kBodyLimit = 300;

// True for the three command names (exact, case-sensitive).
bool known(std::string_view name);

// Runs one command and gives its result; an error rejects the page's call:
// an unknown name, or missing or wrong arguments (then nothing is done).
// `args` is the page's argument object (null when it passed none). Main thread.
Result<json::Value> handle(std::string_view name, const json::Value& args, Context& ctx);

// {"keyCapture": true, "version": version}
json::Value desktop_info(const std::string& version);
// Cuts the texts, shows the notification unless the main window has focus,
// then asks for attention.
void notify(Context& ctx, std::string_view title, std::string_view body);

}  // namespace velmar::console::commands
