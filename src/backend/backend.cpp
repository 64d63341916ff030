#include "backend/backend.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace velmar {

Backend::Backend(state::Shared shared) : shared_(std::move(shared)) {}

// Not connected to a server yet: the loop only keeps the command channel open.
boost::asio::awaitable<void> Backend::run(std::string, chan::Receiver<state::Cmd> cmd_rx) {
    while (co_await cmd_rx.recv()) {
    }
    boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                      boost::asio::steady_timer::time_point::max());
    co_await forever.async_wait(boost::asio::use_awaitable);
}

}  // namespace velmar
