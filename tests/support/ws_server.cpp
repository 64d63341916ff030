#include "support/ws_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/channel.hpp"

namespace velmar::test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One queued instruction for the write loop; data is used only by Text and Binary.
struct Out {
    enum Kind { Text, Binary, Close, Drop } kind;
    std::string data;
};

template <class Ws>
class Peer final : public WsPeer, public std::enable_shared_from_this<Peer<Ws>> {
  public:
    // Two unbounded channels: incoming text from the read loop to recv, and instructions from the
    // test to the write loop.
    explicit Peer(std::unique_ptr<Ws> ws) : ws_(std::move(ws)) {
        auto [in_tx, in_rx] = chan::unbounded<std::string>();
        in_tx_ = std::move(in_tx);
        in_rx_ = std::move(in_rx);
        auto [out_tx, out_rx] = chan::unbounded<Out>();
        out_tx_ = std::move(out_tx);
        out_rx_ = std::move(out_rx);
    }

    // Must run once, and only on a Peer already owned by a shared_ptr, as shared_from_this
    // requires; it moves in_tx_ and out_rx_ into the two coroutines, each of which holds self, so
    // the peer lives while either runs.
    void start() {
        auto self = this->shared_from_this();
        auto ex = ws_->get_executor();
        asio::co_spawn(ex, read_loop(self, std::move(in_tx_)), asio::detached);
        asio::co_spawn(ex, write_loop(self, std::move(out_rx_)), asio::detached);
    }

    // Blocks the caller for up to timeout; nullopt when no text message arrived.
    std::optional<std::string> recv(std::chrono::milliseconds timeout) override {
        return in_rx_.recv_for(timeout);
    }
    // Only queues the message; the write happens later on the server thread, in the order of the
    // calls.
    void send(std::string text) override { (void)out_tx_.send(Out{Out::Text, std::move(text)}); }
    void send_binary(std::string data) override {
        (void)out_tx_.send(Out{Out::Binary, std::move(data)});
    }
    void close() override { (void)out_tx_.send(Out{Out::Close, {}}); }
    void drop() override { (void)out_tx_.send(Out{Out::Drop, {}}); }
    // True once the read loop has stopped, which any read error, including a closed or reset
    // connection, brings about.
    bool wait_ended(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        return ended_cv_.wait_for(lock, timeout, [&] { return ended_; });
    }

  private:
    static asio::awaitable<void> read_loop(std::shared_ptr<Peer> self,
                                           chan::Sender<std::string> in_tx) {
        for (;;) {
            beast::flat_buffer buffer;
            error_code ec;
            auto token = asio::redirect_error(asio::use_awaitable, ec);
            co_await self->ws_->async_read(buffer, token);
            if (ec) break;
            // Binary messages are read and dropped; only text reaches recv.
            if (self->ws_->got_text()) (void)in_tx.send(beast::buffers_to_string(buffer.data()));
        }
        std::lock_guard lock(self->mutex_);
        self->ended_ = true;
        self->ended_cv_.notify_all();
    }

    static asio::awaitable<void> write_loop(std::shared_ptr<Peer> self,
                                            chan::Receiver<Out> out_rx) {
        // Each instruction is finished before the next is taken, so writes keep the order the test
        // queued them in.
        while (auto out = co_await out_rx.recv()) {
            error_code ec;
            auto token = asio::redirect_error(asio::use_awaitable, ec);
            auto& ws = *self->ws_;
            if (out->kind == Out::Text || out->kind == Out::Binary) {
                ws.text(out->kind == Out::Text);
                co_await ws.async_write(asio::buffer(out->data), token);
            } else if (out->kind == Out::Close) {
                co_await ws.async_close(websocket::close_code::normal, token);
            } else {
                // A reset, not an orderly end: the agent sees a read error.
                auto& socket = beast::get_lowest_layer(ws).socket();
                // A zero linger time makes close discard unsent data and end the connection at
                // once.
                socket.set_option(asio::socket_base::linger(true, 0), ec);
                socket.close(ec);
            }
            // After any error the loop stops, and instructions queued later are never carried out.
            if (ec) break;
        }
    }

    std::unique_ptr<Ws> ws_;
    chan::Sender<std::string> in_tx_;
    chan::Receiver<std::string> in_rx_;
    chan::Sender<Out> out_tx_;
    chan::Receiver<Out> out_rx_;
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
};

}  // namespace

// State shared by the server's coroutines; ssl is null for a plain server, and serve chooses by
// that.
struct WsServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<asio::ssl::context> ssl;
    chan::Sender<std::shared_ptr<WsPeer>> accepted_tx;
    chan::Receiver<std::shared_ptr<WsPeer>> accepted_rx;
    std::thread thread;

    static asio::awaitable<void> serve(Impl* impl, tcp::socket socket) {
        error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        // TLS handshake first, then the WebSocket upgrade over it; a failure at either step drops
        // the connection without queueing a peer.
        if (impl->ssl) {
            auto ws = std::make_unique<TlsWs>(std::move(socket), *impl->ssl);
            co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, token);
            if (ec) co_return;
            co_await ws->async_accept(token);
            if (ec) co_return;
            auto peer = std::make_shared<Peer<TlsWs>>(std::move(ws));
            // Started before the test can take it, so incoming messages are queued from the first
            // moment.
            peer->start();
            (void)impl->accepted_tx.send(peer);
        } else {
            auto ws = std::make_unique<PlainWs>(std::move(socket));
            co_await ws->async_accept(token);
            if (ec) co_return;
            auto peer = std::make_shared<Peer<PlainWs>>(std::move(ws));
            peer->start();
            (void)impl->accepted_tx.send(peer);
        }
    }

    static asio::awaitable<void> accept_loop(Impl* impl) {
        for (;;) {
            error_code ec;
            auto token = asio::redirect_error(asio::use_awaitable, ec);
            tcp::socket socket = co_await impl->acceptor.async_accept(token);
            if (ec) co_return;
            // Each connection is served in its own coroutine, so a slow handshake does not hold up
            // the next accept; an accept error ends the loop.
            asio::co_spawn(impl->io, serve(impl, std::move(socket)), asio::detached);
        }
    }
};

WsServer::WsServer(std::optional<Tls> tls) : impl_(std::make_unique<Impl>()) {
    auto [tx, rx] = chan::unbounded<std::shared_ptr<WsPeer>>();
    impl_->accepted_tx = std::move(tx);
    impl_->accepted_rx = std::move(rx);
    if (tls) {
        impl_->ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        impl_->ssl->use_certificate_chain(asio::buffer(tls->chain_pem));
        impl_->ssl->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free port; port() reads back which one.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, Impl::accept_loop(impl_.get()), asio::detached);
    // The io_context runs on this thread until the destructor stops it; every coroutine and every
    // peer write runs there.
    impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

WsServer::~WsServer() {
    // Stopping before the join lets run return; coroutines still waiting are not resumed.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t WsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string WsServer::url(const std::string& scheme, const std::string& host) const {
    return scheme + "://" + host + ":" + std::to_string(port()) + "/ws";
}

std::shared_ptr<WsPeer> WsServer::accept(std::chrono::milliseconds timeout) {
    // nullptr when no connection completed its handshakes within timeout.
    return impl_->accepted_rx.recv_for(timeout).value_or(nullptr);
}

// Binds a system-chosen port and closes it on return, so the number was free a moment ago and
// nothing from here listens on it.
std::uint16_t closed_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// ---- throwaway PKI ----

namespace {

// Deleters that free the OpenSSL key and certificate on every exit, including when check throws.
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Both the issuer and the subject certificate are set because extensions such as the subject
    // key identifier ("hash") are computed from them.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext keeps its own copy, so the local extension is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, long serial) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour before now to 30 days ahead (86400 × 30 = 2,592,000 seconds).
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // Without an issuer, the certificate names itself as issuer, which makes it self-signed once
    // it is signed with its own key.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // data points into the BIO's memory, so the bytes are copied into out before the BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace

// Builds a P-256 root certificate authority and a server certificate for dns_name signed with the
// root's key, and returns the root certificate, the server certificate and the server's key, all
// in PEM.
TestPki make_test_pki(const std::string& dns_name) {
    Key root_key(EVP_EC_gen("P-256"));
    Key leaf_key(EVP_EC_gen("P-256"));
    check(root_key && leaf_key, "key generation");
    Cert root = make_cert(root_key.get(), "Velmar Test Root", nullptr, 1);
    add_ext(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(root.get(), root.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(root.get(), root_key.get(), EVP_sha256()) > 0, "root signature");

    Cert leaf = make_cert(leaf_key.get(), dns_name.c_str(), root.get(), 2);
    add_ext(leaf.get(), root.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(leaf.get(), root.get(), NID_ext_key_usage, "serverAuth");
    const std::string san = "DNS:" + dns_name;
    // The subject alternative name carries dns_name as a DNS entry, e.g. "DNS:localhost" for
    // "localhost".
    add_ext(leaf.get(), root.get(), NID_subject_alt_name, san.c_str());
    // Signed with the root's key, not its own, so the chain leads to the root.
    check(X509_sign(leaf.get(), root_key.get(), EVP_sha256()) > 0, "leaf signature");

    return TestPki{pem_of(root.get()), pem_of(leaf.get()), pem_of(leaf_key.get())};
}

}  // namespace velmar::test
