#pragma once
// Where the console's main window goes: the base URL (VL_URL or the built-in
// web origin) and the page URL on it.

#include <boost/url/url.hpp>

#include <optional>
#include <string_view>

namespace velmar::console {

// The base URL: `vl_url` when present, valid UTF-8, an absolute URL and able
// to take a path (it has an authority: "mailto:" and "data:" URLs cannot);
// otherwise `builtin_origin`.
boost::urls::url base_url(std::optional<std::string_view> vl_url, std::string_view builtin_origin);
// The base URL joined with "/operator": scheme, host and port kept (scheme and
// host in lower case), path "/operator", no query, no fragment.
boost::urls::url page_url(boost::urls::url_view base);

}  // namespace velmar::console
