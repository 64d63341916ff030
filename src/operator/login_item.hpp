#pragma once
// The console's login item: starts the console hidden when the user logs in.
// It is not the agent's launch agent; nothing turns it on but the menu-bar
// check item.

#include <string>
#include <vector>

namespace velmar::console::login_item {

inline constexpr const char* kName = "Velmar Operator";

// "--operator", "--minimized"
const std::vector<std::string>& arguments();

// Read from the property list alone.
bool enabled();
// Writes (true) or removes (false) the property list and the autostart entry;
// returns success.
bool set(bool on);

}  // namespace velmar::console::login_item
