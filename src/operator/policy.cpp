#include "operator/policy.hpp"

#include <boost/url/parse.hpp>

#include "operator/origin.hpp"

namespace velmar::console {

bool is_http(std::string_view target) {
    auto u = boost::urls::parse_uri(target);
    if (!u) return false;
    const auto scheme = origin_of(*u).scheme;
    return scheme == "http" || scheme == "https";
}

bool externally_openable(std::string_view target) {
    auto u = boost::urls::parse_uri(target);
    if (!u) return false;
    const auto scheme = origin_of(*u).scheme;
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

Navigation navigation_decision(boost::urls::url_view base, std::string_view target) {
    auto u = boost::urls::parse_uri(target);
    if (!u) return Navigation::refuse;
    if (same_origin(base, *u)) return Navigation::allow;
    if (origin_of(*u).scheme == "about") return Navigation::allow;
    if (externally_openable(target)) return Navigation::open_external;
    return Navigation::refuse;
}

NewWindow new_window_decision(boost::urls::url_view base, std::string_view target) {
    auto u = boost::urls::parse_uri(target);
    if (!u) return NewWindow::refuse;
    if (same_origin(base, *u)) return NewWindow::popup;
    if (externally_openable(target)) return NewWindow::open_external;
    return NewWindow::refuse;
}

}  // namespace velmar::console
