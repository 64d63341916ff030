#pragma once
// The identity file "agent.json": the computer's ID and server secret, the
// permanent-access credential and the support form's company and contact.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace velmar {

struct Identity {
    std::optional<std::string> id;
    std::optional<std::string> secret;
    std::optional<std::string> access_salt;
    std::optional<std::string> access_hash;
    std::optional<std::string> company;
    std::optional<std::string> contact;
    bool operator==(const Identity&) const = default;
};

// The largest identity file read or written, far above the few hundred
// bytes of a real one; the bound keeps a huge file from being read into memory.
inline constexpr std::size_t kIdentityFileLimit = 1u << 20;

// Never fails: a missing or unreadable file gives the empty identity, and so
// does anything but a regular file or a file above kIdentityFileLimit.
Identity load_identity();
// Refuses a record whose text exceeds kIdentityFileLimit, keeping the stored
// file: what is saved can always be loaded again.
Result<void> save_identity(const Identity& identity);
// Deletes what an agent killed while saving left behind. Only for the agent
// holding the single-instance lock, the identity file's sole writer.
void remove_identity_leftovers();

// The file's text and its reader, apart from the file itself.
std::string serialize_identity(const Identity& identity);
std::optional<Identity> parse_identity(std::string_view text);

}  // namespace velmar
