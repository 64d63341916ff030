// ICE texts: server URLs with their user and password (from "connect"),
// SDP from the local stack and candidate lines. The first byte picks the
// reader; the rest is split at the first two NUL bytes where one needs
// several texts.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "next_part.hpp"
#include "session/ice.hpp"

using namespace velmar::session;

namespace {

using velmar::fuzz::next_part;

bool printable_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

// "host:port" after the scheme (and the user part): a name, an IPv4 address
// or a bracketed IPv6 address, and a port that fits in 16 bits.
bool sound_host_port(std::string_view hp) {
    const auto colon = hp.rfind(':');
    if (colon == std::string_view::npos) return false;
    const auto host = hp.substr(0, colon);
    const auto port = hp.substr(colon + 1);
    if (port.empty() || port.size() > 5 || std::stoul(std::string(port)) > 65535) return false;
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && c != '[' &&
            c != ']')
            return false;
    return !host.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            const auto url = next_part(rest);
            const auto user = next_part(rest);
            const auto password = rest;
            // Whatever reaches libnice is one URI with nothing unescaped in it.
            if (auto uri = ice::stun_uri(url)) {
                VELMAR_FUZZ_CHECK(uri->starts_with("stun://"));
                VELMAR_FUZZ_CHECK(sound_host_port(std::string_view(*uri).substr(7)));
            }
            if (auto uri = ice::turn_uri(url, user, password)) {
                const auto prefix = ice::uri_escape(user) + ":" + ice::uri_escape(password) + "@";
                const auto at = uri->find("://") + 3;
                VELMAR_FUZZ_CHECK(uri->compare(at, prefix.size(), prefix) == 0);
                auto hp = std::string_view(*uri).substr(at + prefix.size());
                hp = hp.substr(0, hp.find('?'));
                VELMAR_FUZZ_CHECK(sound_host_port(hp));
            }
            const auto escaped = ice::uri_escape(url);
            VELMAR_FUZZ_CHECK(printable_ascii(escaped));
            break;
        }
        case 1: {
            const auto sdp = next_part(rest);
            const auto ids = ice::media_ids(sdp);
            const unsigned mline = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]);
            const auto line = rest.empty() ? rest : rest.substr(1);
            const auto candidate = ice::render_candidate(mline, line, ids);
            VELMAR_FUZZ_CHECK(ice::mline_of(candidate, ids) == (mline & 0xffff));
            break;
        }
        default: {
            velmar::signaling::IceServer server;
            server.urls = {std::string(next_part(rest)), std::string(next_part(rest))};
            server.username = std::string(rest);
            ice::agent_servers({server});
            break;
        }
    }
    return 0;
}
