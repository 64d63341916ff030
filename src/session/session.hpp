#pragma once
// One remote-support session: the WebRTC peer connection of an accepted
// connection request.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "session/types.hpp"
#include "state/state.hpp"
#include "util/channel.hpp"
#include "util/error.hpp"

namespace velmar::session {

// Set by the session when the peer connection first reports "connected".
using Established = std::shared_ptr<std::atomic<bool>>;

// Runs the session until it is over: sends "offer" and "ice" through
// `out_tx`, takes the operator's answer, candidates and the end from
// `incoming_rx`.
boost::asio::awaitable<Result<void>> run(std::string session_id, std::vector<IceServer> ice_servers,
                                         chan::Sender<std::string> out_tx,
                                         chan::Receiver<Incoming> incoming_rx,
                                         Established established, state::Shared shared);

}  // namespace velmar::session
