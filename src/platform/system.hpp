#pragma once
// Small facts about the machine and the running program.

#include <filesystem>
#include <optional>
#include <string>

namespace velmar::platform {

// Path of the running executable as the system reports it.
std::optional<std::filesystem::path> executable_path();

// The computer's name as people know it (the host name here), decoded
// leniently as UTF-8 and trimmed; empty when it cannot be read.
std::string computer_name();

}  // namespace velmar::platform
