#pragma once
// File transfer on the session's "file" data channel: uploads from the
// operator into the received-files folder, and the customer's offered files
// sent to the operator on request.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "clip/clip.hpp"
#include "session/channel.hpp"
#include "state/state.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace velmar::files {

// Largest upload, and largest file a "get" may fetch: 2^31 bytes (allowed).
inline constexpr std::uint64_t kMaxSize = 2'147'483'648ull;
// Sent files go out in chunks of at most this many bytes...
inline constexpr std::size_t kChunkSize = 16384;
// ...each only once the channel has at most this many bytes queued.
inline constexpr std::uint64_t kSendThreshold = 1'048'576;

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

// Reads the "file" channel until it closes or its events end.
boost::asio::awaitable<void> handle(session::Channel file, state::Shared shared,
                                    std::shared_ptr<OfferedFiles> offered_files,
                                    clip::ChangeCount own_change_count);

// Sends one offered file: "send" with id "g<index>", the content in chunks,
// "send-end". Fails when the file cannot be opened, measured or read, or a
// chunk cannot be sent.
boost::asio::awaitable<Result<void>> send_file(const session::Channel& channel, std::size_t index,
                                               const std::filesystem::path& path);

// The received-files folder: "Downloads/Velmar" under USERPROFILE, else HOME,
// else the working folder. Not created here.
std::filesystem::path inbox();

// The first path in `folder` for `name`, or for "stem (n).ext" with n = 1,
// 2, ..., under which nothing exists (not even a dangling link).
std::filesystem::path unique(const std::filesystem::path& folder, const std::string& name);

// A name that is safe as one file name: the last path component, control and
// reserved characters replaced, no white space at the ends, no trailing dots
// or spaces, never empty and never a reserved device name.
std::string sanitize(std::string_view name);

// The hidden temporary name of an upload: "." name "." id ".part", with the
// characters of the id that sanitize replaces turned into "_".
std::string part_name(std::string_view name, std::string_view id);

// The last component of `path` as text (invalid UTF-8 replaced); empty when
// the path has none.
std::string last_component(const std::filesystem::path& path);

}  // namespace velmar::files
