#pragma once
// The sender task of one "get".

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <vector>

#include "session/channel.hpp"

namespace velmar::files {

// Sends each of `paths` in order (index n as id "g<n>"); a file that fails
// is logged and answered with "error" "read"; ends with "get-done".
boost::asio::awaitable<void> send_offered(session::Channel channel,
                                          std::vector<std::filesystem::path> paths);

}  // namespace velmar::files
