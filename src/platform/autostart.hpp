#pragma once
// Starting a program when the user logs in to the desktop (XDG autostart).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmar::platform::autostart {

// "$XDG_CONFIG_HOME/autostart/<name>.desktop" ($HOME/.config when unset);
// nullopt when neither is set.
std::optional<std::filesystem::path> entry_path(const std::string& name);
// The desktop entry that runs `program` with `args`.
std::string entry_text(const std::string& name, const std::filesystem::path& program,
                       const std::vector<std::string>& args);
bool install(const std::string& name, const std::filesystem::path& program,
             const std::vector<std::string>& args);
bool remove(const std::string& name);

}  // namespace velmar::platform::autostart
