#pragma once
// The modules that the console start registers with the shell: the setup hook
// that runs when the event loop starts, and the page-command handler. The
// shell owns the GTK application, the windows and the page bridge; these own
// what happens inside them (commands, key hook, notifications, tray).

#include <functional>
#include <string_view>

#include "operator/shell.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace velmar::console {

struct Parts {
    // Runs once, on the main thread, when the event loop starts. It must
    // create the main window first (shell.build_window(minimized)), then may
    // connect its own handlers to the main window: key-press/key-release
    // events (connect normally, not "after": the handler then runs before the
    // window hands the key to the webview), delete-event, focus-in/out-event.
    // An error ends the start: its text goes to standard error, status 101.
    // When empty, the shell only builds the main window.
    std::function<Result<void>(Shell& shell, bool minimized)> setup;

    // Page-command handler, main thread. Called only after the shell has
    // checked that the call comes from the window "main" and from a frame whose
    // own origin is one of the allowed ones. `args` is the page's second
    // argument (an object; null when the page passed none). The value resolves
    // the page's promise; an Error rejects it with the error's text (unknown
    // command name, missing or wrong arguments). When empty, every command is
    // unknown.
    std::function<Result<json::Value>(Shell& shell, std::string_view name, const json::Value& args)>
        command;
};

// The modules wired into this build (parts.cpp).
Parts parts();

}  // namespace velmar::console
