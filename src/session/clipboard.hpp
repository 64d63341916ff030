#pragma once
// The clipboard watcher of a session: what the customer copies goes to the
// operator, text as "clip" on the "input" channel, files as an offer on the
// "file" channel. The program's own pasteboard writes are not sent back.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "files/files.hpp"
#include "session/data_channel.hpp"
#include "session/input.hpp"
#include "util/error.hpp"

namespace velmar::session {

// Polls the pasteboard every 400 ms until `stop` is set.
boost::asio::awaitable<void> watch_clipboard(Channel input, Channel file,
                                             std::shared_ptr<files::OfferedFiles> offered_files,
                                             clip::ChangeCount own_change_count,
                                             capture::Flag stop);

// Where the watcher's findings go; the session connects them to its channels.
struct ClipboardOutlets {
    // Sends one "clip" message (compact JSON text).
    std::function<Result<void>(const std::string& message)> send_clip;
    // Offers copied files to the operator.
    std::function<boost::asio::awaitable<void>(std::vector<std::filesystem::path> paths)>
        offer_files;
};

// The watcher itself, with its poll period.
boost::asio::awaitable<void> watch_clipboard(ClipboardOutlets outlets,
                                             clip::ChangeCount own_change_count, capture::Flag stop,
                                             std::chrono::milliseconds period);

}  // namespace velmar::session
