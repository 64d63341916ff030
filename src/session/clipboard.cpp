#include "session/clipboard.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace velmar::session {

// Stand-in until pasteboard synchronisation lands: the events of both
// channels belong to their own tasks, so it only waits for `stop`.
boost::asio::awaitable<void> watch_clipboard(Channel, Channel, std::shared_ptr<files::OfferedFiles>,
                                             ChangeCount, capture::Flag stop) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor);
    while (!stop->load()) {
        timer.expires_after(std::chrono::milliseconds(250));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace velmar::session
