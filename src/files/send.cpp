// The customer's offered files, sent to the operator on "get".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>

#include "files/files.hpp"
#include "files/send.hpp"
#include "log/log.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/utf8.hpp"

namespace velmar::files {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kRoomPoll{5};

// Waits until the channel has at most kSendThreshold bytes queued; a failed
// query does not hold the sender back.
asio::awaitable<void> wait_for_room(const session::Channel& channel) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    for (;;) {
        const auto amount = channel->buffered_amount();
        if (!amount || *amount <= kSendThreshold) co_return;
        timer.expires_after(kRoomPoll);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace

asio::awaitable<Result<void>> send_file(const session::Channel& channel, std::size_t index,
                                        const std::filesystem::path& path) {
    // The same id scheme as send_offered's "error" message, so the operator can match a failure to
    // its "send".
    const std::string id = "g" + std::to_string(index);
    // Non-blocking open: a path that has become a pipe must not stall the sender.
    file::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) co_return file::os_error("dosya açılamadı");
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) co_return file::os_error("dosya boyutu okunamadı");
    // Checked on the opened descriptor, so a path that has become a directory or a FIFO since the
    // offer is refused.
    if (!S_ISREG(st.st_mode)) co_return Error("dosya düzenli bir dosya değil");
    std::string name = last_component(path);
    if (name.empty()) name = "dosya";
    // The size in the header is the one at open; the loop below reads until end of file
    // regardless, so the bytes sent follow the file's content at read time.
    const auto size = static_cast<std::uint64_t>(st.st_size);

    const json::Value header{{"t", "send"}, {"id", id}, {"name", name}, {"size", size}};
    co_await send_json(channel, header);
    std::vector<std::uint8_t> buffer(kChunkSize);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried; any other error ends the transfer after
        // "send" has already gone out, with no "send-end".
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) co_return file::os_error("dosya okunamadı");
        if (n == 0) break;
        // Checked before each chunk, so a chunk is only queued while at most kSendThreshold bytes
        // are buffered.
        co_await wait_for_room(channel);
        auto sent = channel->send_binary(std::span(buffer.data(), static_cast<std::size_t>(n)));
        if (!sent) co_return std::move(sent).error().context("dosya parçası gönderilemedi");
    }
    const json::Value end{{"t", "send-end"}, {"id", id}};
    co_await send_json(channel, end);
    log::write("Dosya operatöre gönderildi: " + name + " (" + std::to_string(size) + " bayt)");
    co_return success();
}

asio::awaitable<void> send_offered(session::Channel channel,
                                   std::vector<std::filesystem::path> paths) {
    // Files go out one at a time; a failure moves on to the next index, and "get-done" follows
    // even when every file failed or the list is empty.
    for (std::size_t n = 0; n < paths.size(); ++n) {
        auto sent = co_await send_file(channel, n, paths[n]);
        if (sent) continue;
        log::write("Dosya gönderilemedi: " + utf8::lenient(paths[n].string()) + ": " +
                   sent.error().text());
        const json::Value failed{
            {"t", "error"}, {"id", "g" + std::to_string(n)}, {"reason", "read"}};
        co_await send_json(channel, failed);
    }
    const json::Value done{{"t", "get-done"}};
    co_await send_json(channel, done);
}

}  // namespace velmar::files
