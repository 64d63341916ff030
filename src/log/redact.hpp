#pragma once
// Keeping secrets out of the log.

#include <string>
#include <string_view>

namespace velmar::log {

// The URL without the "user:password@" part of its authority, if it has one;
// everything else unchanged. A text without "://" is taken as an authority
// from its start, so that a mistyped scheme keeps no password either.
std::string without_userinfo(std::string_view url);

}  // namespace velmar::log
