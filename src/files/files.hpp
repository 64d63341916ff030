#pragma once
// File transfer on the session's "file" data channel.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "session/data_channel.hpp"
#include "state/state.hpp"
#include "util/json.hpp"

namespace velmar::files {

// The files last offered to the operator from the pasteboard.
struct OfferedFiles {
    std::mutex mutex;
    std::vector<std::filesystem::path> paths;
};

// Sends `value` as one compact JSON text message and waits for the send; a
// failed send is ignored.
boost::asio::awaitable<void> send_json(const session::Channel& channel, const json::Value& value);

// Offers the customer's copied files to the operator ("offer-files") and
// makes the regular files among them the ones a "get" fetches.
boost::asio::awaitable<void> offer(const session::Channel& file,
                                   const std::shared_ptr<OfferedFiles>& offered_files,
                                   const std::vector<std::filesystem::path>& paths);

// The received-files folder: "Downloads/Velmar" under USERPROFILE, else HOME,
// else the working folder. Not created here.
std::filesystem::path inbox();

// Reads the "file" channel until it closes.
boost::asio::awaitable<void> handle(session::Channel file, state::Shared shared,
                                    std::shared_ptr<OfferedFiles> offered_files,
                                    std::shared_ptr<std::atomic<std::uint32_t>> own_change_count);

}  // namespace velmar::files
