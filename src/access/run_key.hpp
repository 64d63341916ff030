#pragma once
// The per-user launch agent that starts the program at login with "--autostart".

#include <filesystem>
#include <optional>
#include <string>

namespace velmar::access::run_key {

inline constexpr const char* kLabel = "com.brenuk.velmar.agent";

// "$HOME/Library/LaunchAgents/<label>.plist"; nullopt when HOME is unset.
std::optional<std::filesystem::path> plist();
// true writes the launch agent, false removes it; returns success.
bool set(bool enabled);
bool enabled();

// The property list's text for a program path (escaped here).
std::string plist_text(const std::string& program_path);

}  // namespace velmar::access::run_key
