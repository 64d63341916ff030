#pragma once
// The main window's navigation and new-window rules, as pure decisions; the
// shell carries them out.

#include <boost/url/url_view.hpp>

#include <string_view>

namespace velmar::console {

enum class Navigation {
    allow,          // the main window goes there
    open_external,  // handed to the user's default application, then refused
    refuse,         // refused, nothing else happens
};

// A navigation of the main window to `target` (its URL text).
Navigation navigation_decision(boost::urls::url_view base, std::string_view target);

enum class NewWindow {
    popup,          // a "sayfa-N" pop-up window
    open_external,  // handed to the user's default application, no window
    refuse,         // no window, nothing else happens
};

// A request of the main window's page to open `target` in a new window.
NewWindow new_window_decision(boost::urls::url_view base, std::string_view target);

// True for http and https URLs (compared in lower case).
bool is_http(std::string_view target);

// True for the schemes that may be handed to the default application: http,
// https and mailto (compared in lower case).
bool externally_openable(std::string_view target);

}  // namespace velmar::console
