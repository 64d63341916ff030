#pragma once
// Per-user launch agents: a property list under "Library/LaunchAgents" in the
// home folder (the program's own file, kept as the Mac has it) and, so that
// starting at login really happens on this desktop, an XDG autostart entry of
// the same name written and removed with it. Whether one is installed is read
// from the property list alone.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmar::platform::launch_agent {

// "$HOME/Library/LaunchAgents/<label>.plist"; nullopt when HOME is unset.
std::optional<std::filesystem::path> plist_path(const std::string& label);

// The property list that runs `program_path` with `args` at login (the texts
// are escaped here).
std::string plist_text(const std::string& label, const std::string& program_path,
                       const std::vector<std::string>& args);

// Writes the property list and the autostart entry for the running executable;
// true when the property list was written.
bool install(const std::string& label, const std::vector<std::string>& args);
// Removes both; true when no property list is left.
bool remove(const std::string& label);
bool installed(const std::string& label);

}  // namespace velmar::platform::launch_agent
