#include "access/identity.hpp"

#include <array>
#include <filesystem>

#include "log/log.hpp"
#include "util/file.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace velmar {

namespace {

using Field = std::optional<std::string> Identity::*;

// The file's keys in the order they are written.
constexpr std::array<std::pair<const char*, Field>, 6> kFields{{
    {"id", &Identity::id},
    {"secret", &Identity::secret},
    {"access_salt", &Identity::access_salt},
    {"access_hash", &Identity::access_hash},
    {"company", &Identity::company},
    {"contact", &Identity::contact},
}};

std::filesystem::path identity_path() { return log::app_dir() / "agent.json"; }

}  // namespace

std::string serialize_identity(const Identity& identity) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, field] : kFields) {
        const auto& value = identity.*field;
        const bool always = field == &Identity::id || field == &Identity::secret;
        if (!value && !always) continue;
        out += first ? "\n" : ",\n";
        first = false;
        out += "  \"";
        out += key;
        out += "\": ";
        out += value ? json::dump(json::Value(*value)) : "null";
    }
    out += "\n}";
    return out;
}

std::optional<Identity> parse_identity(std::string_view text) {
    if (!utf8::valid(text)) return std::nullopt;
    auto doc = json::parse(text);
    if (!doc || !doc->value.is_object()) return std::nullopt;
    Identity identity;
    for (const auto& [key, field] : kFields) {
        if (doc->has_duplicate_key("", key)) return std::nullopt;
        auto it = doc->value.find(key);
        if (it == doc->value.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        identity.*field = it->get<std::string>();
    }
    return identity;
}

Identity load_identity() {
    const auto text = file::read(identity_path(), kIdentityFileLimit);
    if (!text) return {};
    return parse_identity(*text).value_or(Identity{});
}

Result<void> save_identity(const Identity& identity) {
    const auto path = identity_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error(ec.message());
    const std::string text = serialize_identity(identity);
    if (text.size() > kIdentityFileLimit)
        return Error(std::to_string(text.size()) + " bytes is too large")
            .with_context("kimlik dosyası yazılamadı");
    // Written beside the old file and renamed over it: a crash or a full disk
    // mid-write must not lose the ID, the secret or the credential. Whatever
    // stood at the path is replaced, never written into: a FIFO or a device
    // there is not waited on, and the target of a link keeps its content.
    return file::replace(path, text, 0600).context("kimlik dosyası yazılamadı");
}

void remove_identity_leftovers() { file::remove_leftover_temps(identity_path()); }

}  // namespace velmar
