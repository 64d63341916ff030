/*
 * Turns W3C ICE server URLs into the STUN and TURN URIs libnice takes, checking host and port
 * characters and percent-encoding credentials. Also maps an SDP's m-lines to their mid and ICE
 * ufrag. render_candidate uses that map to put webrtcbin's local candidates into candidate-init
 * form, and mline_of uses it to find the m-line of a remote candidate. stun_uri and turn_uri share
 * host_port for the host and port part, and agent_servers combines them over a server list.
 */
#include "session/ice.hpp"

#include <cctype>
#include <string>

#include "util/ascii.hpp"

namespace velmar::session::ice {

namespace {

// "host[:port]" with an optional bracketed IPv6 host; fills in `default_port`.
std::optional<std::string> host_port(std::string_view hp, std::string_view default_port) {
    // Traces: "[::1]" gives "[::1]:" plus the default port. "h:" gives an empty port, so the
    // default is used. An unbracketed "::1" splits at its first colon, leaves an empty host and is
    // rejected.
    if (hp.empty()) return std::nullopt;
    std::string_view host, port;
    if (hp.front() == '[') {
        auto close = hp.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = hp.substr(0, close + 1);
        auto rest = hp.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        auto colon = hp.find(':');
        host = hp.substr(0, colon);
        if (colon != std::string_view::npos) port = hp.substr(colon + 1);
    }
    // "[]" is a bracketed host with nothing inside and is rejected like an empty one.
    if (host.empty() || host == "[]") return std::nullopt;
    // The host goes into a URI unescaped: only a name or an address may, or
    // a server's "@", "/" or control bytes would change what libnice reads.
    const bool bracketed = host.front() == '[';
    // For a bracketed host the brackets are stripped before the check, so only hex digits, ':' and
    // '.' remain allowed inside them.
    for (char ch : bracketed ? host.substr(1, host.size() - 2) : host) {
        const auto c = static_cast<unsigned char>(ch);
        const bool ok = bracketed ? std::isxdigit(c) || c == ':' || c == '.'
                                  : std::isalnum(c) || c == '.' || c == '-' || c == '_';
        if (!ok) return std::nullopt;
    }
    if (port.empty()) port = default_port;
    // The length check runs before stoul, so that conversion cannot overflow. "65536" passes the
    // length and digit checks and is rejected by the range check below.
    if (port.size() > 5) return std::nullopt;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    if (std::stoul(std::string(port)) > 65535) return std::nullopt;
    return std::string(host) + ":" + std::string(port);
}

}  // namespace

// Example: "a b@" becomes "a%20b%40", with the high nibble then the low nibble of each byte as
// uppercase hex.
std::string uri_escape(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> stun_uri(std::string_view url) {
    if (!ascii::starts_with_nocase(url, "stun:")) return std::nullopt;
    auto rest = url.substr(5);
    rest = rest.substr(0, rest.find('?'));
    auto hp = host_port(rest, "3478");
    if (!hp) return std::nullopt;
    return "stun://" + *hp;
}

std::optional<std::string> turn_uri(std::string_view url, std::string_view username,
                                    std::string_view credential) {
    std::string scheme;
    std::string_view default_port;
    if (ascii::starts_with_nocase(url, "turns:")) {
        scheme = "turns";
        default_port = "5349";
        url.remove_prefix(6);
    } else if (ascii::starts_with_nocase(url, "turn:")) {
        scheme = "turn";
        default_port = "3478";
        url.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    auto q = url.find('?');
    auto hp = host_port(url.substr(0, q), default_port);
    if (!hp) return std::nullopt;
    std::string query;
    if (q != std::string_view::npos) {
        auto params = url.substr(q + 1);
        if (params == "transport=udp" || params == "transport=tcp")
            query = "?" + std::string(params);
        else
            return std::nullopt;
    }
    return scheme + "://" + uri_escape(username) + ":" + uri_escape(credential) + "@" + *hp + query;
}

// Invalid URLs are skipped without error. A URL that is not valid STUN is tried as TURN with its
// server's credentials, and only the first valid STUN URL across all servers is kept.
AgentServers agent_servers(const std::vector<IceServer>& servers) {
    AgentServers out;
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            if (auto stun = stun_uri(url)) {
                if (!out.stun) out.stun = std::move(stun);
            } else if (auto turn = turn_uri(url, server.username, server.credential)) {
                out.turn.push_back(std::move(*turn));
            }
        }
    }
    return out;
}

// An "a=ice-ufrag" before the first "m=" is the session default, copied into each later m-line. A
// media-level one overwrites it for its own m-line only. An "a=mid" before any "m=" is ignored,
// and CRLF endings are accepted.
std::vector<MediaIds> media_ids(std::string_view sdp) {
    std::vector<MediaIds> out;
    std::string session_ufrag;
    while (!sdp.empty()) {
        auto end = sdp.find('\n');
        auto line = sdp.substr(0, end);
        sdp = end == std::string_view::npos ? std::string_view{} : sdp.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("m=")) {
            out.push_back({"", session_ufrag});
        } else if (line.starts_with("a=mid:") && !out.empty()) {
            out.back().mid = std::string(line.substr(6));
        } else if (line.starts_with("a=ice-ufrag:")) {
            std::string ufrag(line.substr(12));
            if (out.empty())
                session_ufrag = ufrag;
            else
                out.back().ufrag = ufrag;
        }
    }
    return out;
}

IceCandidate render_candidate(unsigned mline, std::string_view line,
                              const std::vector<MediaIds>& ids) {
    if (line.starts_with("a=")) line.remove_prefix(2);
    IceCandidate c;
    c.candidate = std::string(line);
    // The index is cast to 16 bits. An mline past the parsed ids leaves mid and ufrag unset, and
    // an empty ufrag is also left unset.
    c.sdp_mline_index = static_cast<std::uint16_t>(mline);
    if (mline < ids.size()) {
        c.sdp_mid = ids[mline].mid;
        if (!ids[mline].ufrag.empty()) c.username_fragment = ids[mline].ufrag;
    }
    return c;
}

std::optional<unsigned> mline_of(const IceCandidate& candidate, const std::vector<MediaIds>& ids) {
    // An explicit sdpMLineIndex wins even if it lies beyond ids. Otherwise the first m-line with a
    // matching mid is returned.
    if (candidate.sdp_mline_index) return *candidate.sdp_mline_index;
    if (candidate.sdp_mid)
        for (unsigned i = 0; i < ids.size(); ++i)
            if (ids[i].mid == *candidate.sdp_mid) return i;
    return std::nullopt;
}

}  // namespace velmar::session::ice
