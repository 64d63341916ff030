#pragma once
// Web origins as the WHATWG URL Standard defines them, on top of Boost.URL
// (an RFC 3986 parser): scheme and host compared in lower case, the special
// schemes' default ports filled in.

#include <boost/url/url_view.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::console {

struct Origin {
    std::string scheme;                 // lower case
    std::optional<std::string> host;    // lower case, as serialised
    std::optional<std::uint16_t> port;  // explicit, else the scheme's default
    // A URL a browser would not accept (a port beyond 65535): equal to
    // nothing, not even itself, and allowed nowhere.
    bool opaque = false;
    bool operator==(const Origin&) const = default;
};

// Default port of a special scheme (http/ws 80, https/wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);
Origin origin_of(boost::urls::url_view url);
// Same origin: equal schemes, equal hosts (or both absent), equal effective
// ports (or both absent).
bool same_origin(boost::urls::url_view a, boost::urls::url_view b);

// "scheme://host:port/*": `port` absent means the scheme's default port only,
// `any_port` matches every port; the path is always "/*".
struct OriginPattern {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    bool any_port = false;
    std::string text() const;
};
bool matches(const OriginPattern& pattern, const Origin& origin);
// The origin of `url_text` (a frame's URL), when it parses as an absolute URL,
// matches one of `patterns`.
bool allowed(std::string_view url_text, const std::vector<OriginPattern>& patterns);

}  // namespace velmar::console
