#include "session/session.hpp"

namespace velmar::session {

// Placeholder until the peer connection lands: waits for the end.
boost::asio::awaitable<Result<void>> run(std::string, std::vector<IceServer>,
                                         chan::Sender<std::string>,
                                         chan::Receiver<Incoming> incoming_rx, Established,
                                         state::Shared) {
    while (auto msg = co_await incoming_rx.recv())
        if (std::holds_alternative<incoming::End>(*msg)) break;
    co_return success();
}

}  // namespace velmar::session
