#pragma once
// The task that runs one accepted session and reports its end to the core.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "backend/backend.hpp"

namespace velmar::backend {

// Runs the session, says "bye" to the server (with the failure when there
// was one) and reports (session id, established) on `done_tx`.
boost::asio::awaitable<void> session_task(std::string session_id,
                                          std::vector<session::IceServer> ice_servers,
                                          chan::Sender<std::string> out_tx,
                                          chan::Receiver<session::Incoming> incoming_rx,
                                          session::Established established, state::Shared shared,
                                          chan::Sender<SessionEnd> done_tx, SessionRunner runner);

}  // namespace velmar::backend
