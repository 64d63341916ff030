#pragma once
// A WebSocket server on loopback that plays the signaling server's side in
// tests, message by message. Plain ("ws") or TLS ("wss") with a given chain.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmar::test {

using namespace std::chrono_literals;

class WsPeer {
  public:
    virtual ~WsPeer() = default;
    // The next text frame from the agent; nullopt after `timeout` or once the
    // connection has ended.
    virtual std::optional<std::string> recv(std::chrono::milliseconds timeout = 5s) = 0;
    virtual void send(std::string text) = 0;
    virtual void send_binary(std::string data) = 0;
    // A close frame (the server ends the connection cleanly).
    virtual void close() = 0;
    // Closes the TCP connection without a close frame.
    virtual void drop() = 0;
    // True once the agent's side has gone (its socket closed).
    virtual bool wait_ended(std::chrono::milliseconds timeout = 5s) = 0;
};

class WsServer {
  public:
    struct Tls {
        std::string chain_pem;  // leaf certificate first
        std::string key_pem;
    };
    explicit WsServer(std::optional<Tls> tls = std::nullopt);
    ~WsServer();
    WsServer(const WsServer&) = delete;
    WsServer& operator=(const WsServer&) = delete;

    std::uint16_t port() const;
    std::string url(const std::string& scheme = "ws", const std::string& host = "127.0.0.1") const;
    // The next connection that completed the opening handshake; null after
    // `timeout`.
    std::shared_ptr<WsPeer> accept(std::chrono::milliseconds timeout = 5s);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A port on loopback where nothing listens (connections are refused).
std::uint16_t closed_port();

// A throwaway certificate authority and a server certificate it signed.
struct TestPki {
    std::string root_pem;
    std::string leaf_pem;
    std::string leaf_key_pem;
};
TestPki make_test_pki(const std::string& dns_name = "localhost");

}  // namespace velmar::test
