#pragma once
// One signaling connection: a WebSocket over TCP ("ws") or TLS ("wss").
// A reader task owns the read side and hands every frame on; a writer task
// drains the outgoing queue. Both run on the connection's own strand.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "util/channel.hpp"
#include "util/error.hpp"

namespace velmar::backend {

struct ReadFrame {
    bool text = false;
    std::string data;
};
// The end of the read side: success when the server closed the connection.
struct ReadEnd {
    Result<void> result;
};
using ReadEvent = std::variant<ReadFrame, ReadEnd>;

class Connection {
  public:
    virtual ~Connection() = default;
    // Starts the writer, which sends each queued text as one text frame, and
    // the reader, which hands every frame and finally the end to `deliver`.
    virtual void start(chan::Receiver<std::string> out_rx,
                       std::function<void(ReadEvent)> deliver) = 0;
    // Closes the outgoing queue: the writer ends after the send in progress.
    virtual void stop_writer() = 0;
    // The core no longer listens. The socket closes once the writer has ended
    // too (a running session may still be sending through it).
    virtual void release() = 0;
};

// Connects to a "ws" or "wss" URL: name resolution, TCP (trying each address
// in turn), TLS verified against `roots_pem` with the URL's host name, and the
// WebSocket opening handshake. Runs on the calling coroutine's executor, which
// becomes the connection's strand. A failure carries the cause only.
boost::asio::awaitable<Result<std::shared_ptr<Connection>>> connect(std::string url,
                                                                    std::string roots_pem);

}  // namespace velmar::backend
