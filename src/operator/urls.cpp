#include "operator/urls.hpp"

#include <boost/url/parse.hpp>

#include "util/utf8.hpp"

namespace velmar::console {

namespace {

std::optional<boost::urls::url> usable_base(std::string_view text) {
    if (!utf8::valid(text)) return std::nullopt;
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    return boost::urls::url(*parsed);
}

}  // namespace

boost::urls::url base_url(std::optional<std::string_view> vl_url, std::string_view builtin_origin) {
    if (vl_url)
        if (auto u = usable_base(*vl_url)) return *u;
    return boost::urls::url(builtin_origin);
}

boost::urls::url page_url(boost::urls::url_view base) {
    boost::urls::url page(base);
    page.normalize_scheme();
    page.set_encoded_path("/operator");
    page.remove_query();
    page.remove_fragment();
    // Host names compare case-insensitively; registered names are written in
    // lower case as a browser would.
    if (page.host_type() == boost::urls::host_type::name) {
        std::string host(page.encoded_host());
        for (auto& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
        page.set_encoded_host(host);
    }
    return page;
}

}  // namespace velmar::console
