#include "operator/origin.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace velmar::console {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

Origin origin_of(boost::urls::url_view url) {
    Origin o;
    o.scheme = lower(url.scheme());
    if (url.has_authority()) o.host = lower(url.encoded_host());
    o.port = default_port(o.scheme);
    if (url.has_port() && !url.port().empty()) {
        // Leading zeros are allowed ("0443" is 443); a value beyond 65535 is
        // not a URL to a browser.
        unsigned long value = 0;
        for (char c : url.port()) {
            value = value * 10 + unsigned(c - '0');
            if (value > 65535) {
                o.opaque = true;
                return o;
            }
        }
        o.port = std::uint16_t(value);
    }
    return o;
}

bool same_origin(boost::urls::url_view a, boost::urls::url_view b) {
    const Origin oa = origin_of(a);
    return !oa.opaque && oa == origin_of(b);
}

std::string OriginPattern::text() const {
    std::string t = scheme + "://" + host;
    if (any_port)
        t += ":*";
    else if (port)
        t += ":" + std::to_string(*port);
    return t + "/*";
}

bool matches(const OriginPattern& pattern, const Origin& origin) {
    if (origin.opaque || origin.scheme != pattern.scheme) return false;
    if (!origin.host || *origin.host != pattern.host) return false;
    if (pattern.any_port) return true;
    const auto want = pattern.port ? pattern.port : default_port(pattern.scheme);
    return origin.port == want;
}

bool allowed(std::string_view url_text, const std::vector<OriginPattern>& patterns) {
    auto parsed = boost::urls::parse_uri(url_text);
    if (!parsed) return false;
    const Origin o = origin_of(*parsed);
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const OriginPattern& p) { return matches(p, o); });
}

}  // namespace velmar::console
