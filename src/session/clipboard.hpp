#pragma once
// The clipboard watcher of a session.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "capture/capture.hpp"
#include "files/files.hpp"
#include "session/data_channel.hpp"
#include "session/input.hpp"

namespace velmar::session {

// Runs until `stop` is set.
boost::asio::awaitable<void> watch_clipboard(Channel input, Channel file,
                                             std::shared_ptr<files::OfferedFiles> offered_files,
                                             ChangeCount own_change_count, capture::Flag stop);

}  // namespace velmar::session
