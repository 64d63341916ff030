#pragma once
// The URL opener: hands a link to the user's default application for its
// scheme (the web browser, the mail program).

#include <string>

namespace velmar::console {

// Only http, https and mailto URLs are handed on; anything else is dropped.
// Returns at once; failures are ignored.
void open_external(const std::string& url);

}  // namespace velmar::console
