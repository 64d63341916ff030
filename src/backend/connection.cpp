/*
 * Implements the signaling connection for plain and TLS WebSocket streams, and the connect routine
 * that builds one. connect parses the URL, resolves the host, opens close-on-exec TCP sockets,
 * runs a TLS handshake against the given roots for "wss", then the WebSocket handshake, and wraps
 * the stream in Impl. Each public call on Impl posts onto the strand, so its flags and queue are
 * touched only there; start spawns a reader and a writer coroutine, each holding a shared_ptr to
 * it. The socket closes only after release has been called and the writer has finished, whichever
 * comes later.
 */
#include "backend/connection.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>

namespace velmar::backend {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One template serves both stream types; only the concrete stream and the optional TLS context
// differ.
template <class Ws>
class Impl final : public Connection, public std::enable_shared_from_this<Impl<Ws>> {
  public:
    // tls_ is null for plain streams; for TLS it keeps the context owned alongside the stream
    // built on it.
    Impl(asio::any_io_executor strand, std::unique_ptr<Ws> ws,
         std::shared_ptr<asio::ssl::context> tls)
        : strand_(std::move(strand)), ws_(std::move(ws)), tls_(std::move(tls)) {}

    void start(chan::Receiver<std::string> out_rx,
               std::function<void(ReadEvent)> deliver) override {
        // Captured so the object outlives the caller's handle until the posted work and both loops
        // are done.
        auto self = this->shared_from_this();
        asio::post(
            strand_, [self, out_rx = std::move(out_rx), deliver = std::move(deliver)]() mutable {
                self->out_rx_ = std::move(out_rx);
                // Set before the writer exists, so a release that arrives first waits for the
                // writer instead of closing.
                self->writer_done_ = false;
                asio::co_spawn(self->strand_, read_loop(self, std::move(deliver)), asio::detached);
                asio::co_spawn(self->strand_, write_loop(self), asio::detached);
            });
    }

    void stop_writer() override {
        auto self = this->shared_from_this();
        // Posted so that out_rx_ is only touched on the strand.
        asio::post(strand_, [self] { self->out_rx_.close(); });
    }

    void release() override {
        auto self = this->shared_from_this();
        asio::post(strand_, [self] {
            self->released_ = true;
            self->maybe_close();
        });
    }

  private:
    static asio::awaitable<void> read_loop(std::shared_ptr<Impl> self,
                                           std::function<void(ReadEvent)> deliver) {
        for (;;) {
            // A fresh buffer per read, so each frame's bytes are delivered on their own.
            beast::flat_buffer buffer;
            error_code ec;
            auto token = asio::redirect_error(asio::use_awaitable, ec);
            co_await self->ws_->async_read(buffer, token);
            // Any read error ends the loop after one ReadEnd, so deliver sees one end per
            // connection.
            if (ec) {
                // A close frame or the end of the TCP stream: the server closed
                // the connection.
                if (ec == websocket::error::closed || ec == asio::error::eof) {
                    deliver(ReadEnd{success()});
                } else {
                    // Any other error becomes a failed end carrying the system message.
                    deliver(ReadEnd{Error(ec.message())});
                }
                co_return;
            }
            // Binary frames are delivered too, flagged by got_text; the receiver decides what to
            // drop.
            deliver(ReadFrame{self->ws_->got_text(), beast::buffers_to_string(buffer.data())});
        }
    }

    static asio::awaitable<void> write_loop(std::shared_ptr<Impl> self) {
        // Every outgoing message is sent as a text frame.
        self->ws_->text(true);
        while (auto text = co_await self->out_rx_.recv()) {
            error_code ec;
            auto token = asio::redirect_error(asio::use_awaitable, ec);
            co_await self->ws_->async_write(asio::buffer(*text), token);
            // A write error stops the writer; the reader is left to report the connection's end.
            if (ec) break;
        }
        // Later sends fail, so whoever still queues learns the writer is gone.
        self->out_rx_.close();
        self->writer_done_ = true;
        self->maybe_close();
    }

    // On the strand. No close frame is ever sent: the socket just closes.
    void maybe_close() {
        // Both release and the writer's end call this, so it acts only on the later of the two,
        // and closed_ stops a second close.
        if (!released_ || !writer_done_ || closed_) return;
        closed_ = true;
        error_code ignored;
        // Shutdown, then close, with errors ignored since the socket may already be dead.
        beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(*ws_).socket().close(ignored);
    }

    asio::any_io_executor strand_;
    std::unique_ptr<Ws> ws_;
    std::shared_ptr<asio::ssl::context> tls_;
    chan::Receiver<std::string> out_rx_;
    bool writer_done_ = true;  // until started: nothing to wait for
    bool released_ = false;
    bool closed_ = false;
};

// Sockets are opened here rather than by Asio so that they are close-on-exec
// from the start (the operator console is started as a child process).
asio::awaitable<Result<void>> connect_tcp(beast::tcp_stream& stream,
                                          const tcp::resolver::results_type& addresses) {
    // Keeps the most recent failure, so when every address fails the error reported is the last
    // one.
    error_code last;
    for (const auto& entry : addresses) {
        const auto endpoint = entry.endpoint();
        error_code ec;
        // Drops the socket left by a previous failed address before a new descriptor is assigned.
        stream.socket().close(ec);
        const int fd =
            ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            last = error_code(errno, boost::system::system_category());
            continue;
        }
        // On failure Asio has not taken the descriptor, so it is closed here.
        stream.socket().assign(endpoint.protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            last = ec;
            continue;
        }
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        co_await stream.socket().async_connect(endpoint, token);
        // The first address that connects wins; later ones are not tried.
        if (!ec) co_return success();
        last = ec;
    }
    co_return Error(last.message());
}

// Removes the User-Agent field that Beast adds by default.
void decorate(auto& ws) {
    // The standard opening handshake headers only.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<Connection>>> connect(std::string url,
                                                             std::string roots_pem) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) co_return Error("invalid URL: " + parsed.error().message());
    const auto scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::ws && scheme != boost::urls::scheme::wss)
        co_return Error("URL scheme is not ws or wss");
    const bool tls = scheme == boost::urls::scheme::wss;
    const std::string host = parsed->host_address();
    if (host.empty()) co_return Error("URL has no host");
    const std::string port =
        parsed->has_port() ? std::string(parsed->port()) : (tls ? "443" : "80");
    std::string target(parsed->encoded_target());
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    const std::string host_header(parsed->encoded_host_and_port());

    // The caller's executor serves the resolver, the socket and the connection's own work.
    auto strand = co_await asio::this_coro::executor;
    error_code ec;
    tcp::resolver resolver(strand);
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    auto addresses = co_await resolver.async_resolve(host, port, token);
    if (ec) co_return Error(ec.message());
    if (addresses.empty()) co_return Error("could not resolve to any address");

    beast::tcp_stream stream(strand);
    auto tcp_result = co_await connect_tcp(stream, addresses);
    if (!tcp_result) co_return std::move(tcp_result).error();

    if (!tls) {
        auto ws = std::make_unique<PlainWs>(std::move(stream));
        decorate(*ws);
        co_await ws->async_handshake(host_header, target, token);
        if (ec) co_return Error(ec.message());
        std::shared_ptr<Connection> connection =
            std::make_shared<Impl<PlainWs>>(strand, std::move(ws), nullptr);
        co_return connection;
    }

    // Only the given roots are trusted; the system's store is never loaded.
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    // A PEM text that cannot be parsed fails the connection here.
    context->add_certificate_authority(asio::buffer(roots_pem), ec);
    if (ec) co_return Error(ec.message());
    auto ws = std::make_unique<TlsWs>(std::move(stream), *context);
    auto& tls_stream = ws->next_layer();
    tls_stream.set_verify_mode(asio::ssl::verify_peer, ec);
    if (ec) co_return Error(ec.message());
    // The certificate must match the URL's host, whether that host is a name or an address.
    tls_stream.set_verify_callback(asio::ssl::host_name_verification(host), ec);
    if (ec) co_return Error(ec.message());
    // SNI is sent only for host names; IP literals are not valid server names.
    if (parsed->host_type() == boost::urls::host_type::name &&
        !SSL_set_tlsext_host_name(tls_stream.native_handle(), host.c_str()))
        co_return Error("TLS server name could not be set");
    // TLS completes before the WebSocket upgrade, which then runs inside the encrypted stream.
    co_await tls_stream.async_handshake(asio::ssl::stream_base::client, token);
    if (ec) co_return Error(ec.message());
    decorate(*ws);
    co_await ws->async_handshake(host_header, target, token);
    if (ec) co_return Error(ec.message());
    std::shared_ptr<Connection> connection =
        std::make_shared<Impl<TlsWs>>(strand, std::move(ws), std::move(context));
    co_return connection;
}

}  // namespace velmar::backend
