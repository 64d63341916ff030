#pragma once
// The agent core: owns the signaling connection and serves server messages,
// window commands and session ends one at a time.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "state/state.hpp"
#include "util/channel.hpp"

namespace velmar {

class Backend {
public:
    explicit Backend(state::Shared shared);

    // Connects, serves and reconnects forever.
    boost::asio::awaitable<void> run(std::string server_url, chan::Receiver<state::Cmd> cmd_rx);

private:
    state::Shared shared_;
};

}  // namespace velmar
