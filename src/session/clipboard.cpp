#include "session/clipboard.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "clip/clip.hpp"
#include "log/log.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

namespace velmar::session {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollPeriod{400};

// The pasteboard reads run on the blocking pool; a read that throws counts
// as finding nothing.
std::optional<clip::Paths> read_files() {
    try {
        return clip::get_files();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> read_text() {
    try {
        return clip::get();
    } catch (...) {
        return std::nullopt;
    }
}

boost::asio::awaitable<void> offer_on(Channel file, std::shared_ptr<files::OfferedFiles> offered,
                                      std::vector<std::filesystem::path> paths) {
    co_await files::offer(file, offered, paths);
}

}  // namespace

boost::asio::awaitable<void> watch_clipboard(Channel input, Channel file,
                                             std::shared_ptr<files::OfferedFiles> offered_files,
                                             clip::ChangeCount own_change_count,
                                             capture::Flag stop) {
    ClipboardOutlets outlets{
        [input](const std::string& message) { return input->send_text(message); },
        [file, offered_files](std::vector<std::filesystem::path> paths) {
            return offer_on(file, offered_files, std::move(paths));
        }};
    // Named first: GCC 12 destroys temporaries of a co_await expression twice.
    auto watching = watch_clipboard(std::move(outlets), std::move(own_change_count),
                                    std::move(stop), kPollPeriod);
    co_await std::move(watching);
}

boost::asio::awaitable<void> watch_clipboard(ClipboardOutlets outlets,
                                             clip::ChangeCount own_change_count, capture::Flag stop,
                                             std::chrono::milliseconds period) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor);
    auto last_seen = clip::change_count().value_or(0);
    auto tick = Clock::now();  // the first tick comes at once
    while (!stop->load()) {
        timer.expires_at(tick);
        co_await timer.async_wait(boost::asio::use_awaitable);
        // Ticks missed while a read was slow are not made up in a burst.
        tick = std::max(tick + period, Clock::now());

        const auto count = clip::change_count();
        if (!count || *count == last_seen) continue;
        last_seen = *count;
        if (*count == own_change_count->load()) continue;

        // The program's own write stores its count only after the write has
        // returned, which can be just after the poll above: look again
        // before sending anything.
        auto own_now = [&] { return *count == own_change_count->load(); };
        auto files = co_await rt::spawn_blocking(read_files);
        if (own_now()) continue;
        if (files) {
            log::write("Müşteri panosunda " + std::to_string(files->size()) +
                       " dosya; operatöre sunuldu");
            auto offering = outlets.offer_files(std::move(*files));
            co_await std::move(offering);
            continue;
        }
        auto text = co_await rt::spawn_blocking(read_text);
        if (!text || own_now()) continue;
        const json::Value message{{"t", "clip"}, {"text", *text}};
        auto sent = outlets.send_clip(json::dump(message));
        if (!sent) {
            // The operator's browser may take smaller messages than the
            // clipboard allows (Chromium: 256 KiB). Losing this one text
            // must not end clipboard sync for the rest of the session.
            log::write("Pano metni operatöre gönderilemedi (" + std::to_string(text->size()) +
                       " bayt): " + sent.error().text());
        }
    }
}

}  // namespace velmar::session
