#pragma once
// The agent core: owns the signaling connection and serves server messages,
// window commands, session ends and its timers one at a time, so its record
// needs no lock.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/guard.hpp"
#include "session/session.hpp"
#include "session/types.hpp"
#include "state/state.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace velmar {

namespace backend {
class Timers;
class Connection;
struct Event;

// Runs one session; session::run in the program.
using SessionRunner = std::function<boost::asio::awaitable<Result<void>>(
    std::string session_id, std::vector<session::IceServer> ice_servers,
    chan::Sender<std::string> out_tx, chan::Receiver<session::Incoming> incoming_rx,
    session::Established established, state::Shared shared)>;
}  // namespace backend

// This computer's open support request.
struct SupportRequest {
    std::optional<std::uint64_t> ticket;  // known after "request-ok"
    std::string key;                      // 32 lowercase hexadecimal digits
};

// The running session.
struct Active {
    std::string session_id;
    chan::Sender<session::Incoming> incoming_tx;
};

// A connection request waiting for the customer's answer.
struct Pending {
    std::string session_id;
    std::vector<session::IceServer> ice_servers;
    Clock::time_point deadline;
};

// (session id, established) reported by a session task when it has ended.
using SessionEnd = std::pair<std::string, bool>;

class Backend {
  public:
    struct Options {
        // Null: the real monotonic clock and steady timers.
        std::shared_ptr<backend::Timers> timers;
        // Empty: session::run.
        backend::SessionRunner session_runner;
        // For tests only: trust these PEM roots for "wss" in place of the
        // built-in list. Empty in the program.
        std::string test_roots_pem;
    };

    explicit Backend(state::Shared shared);
    Backend(state::Shared shared, Options options);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Connects, serves and reconnects forever.
    boost::asio::awaitable<void> run(std::string server_url, chan::Receiver<state::Cmd> cmd_rx);

  private:
    using OutTx = chan::Sender<std::string>;

    // Run loop and connection (run_loop.cpp).
    void handle(backend::Event event);
    void start_attempt();
    void connection_made(std::uint64_t number, std::shared_ptr<backend::Connection> connection);
    void frame(std::uint64_t number, bool text, const std::string& data);
    void connection_lost(std::uint64_t number, Result<void> result);
    void end_attempt(const Result<void>& result);
    void deadline_passed(std::uint64_t tag);
    void lock_ran_out(std::uint64_t tag);
    void post_at(Clock::time_point when, backend::Event event);
    const OutTx* out_tx() const;

    // Server messages (server_messages.cpp).
    Result<void> server_message(const json::Document& message, const OutTx& out_tx);
    Result<void> connect_request(const json::Document& message, const std::string& sid,
                                 const OutTx& out_tx);
    Result<void> ticket_request(const json::Value& message, const json::Document& doc,
                                const std::string& sid, std::uint64_t ticket, const OutTx& out_tx);
    Result<void> web_request(const json::Value& message, const OutTx& out_tx);
    // Who answers an admitted connection request.
    enum class Answerer {
        Customer,         // asked in the window; the operator is told "ask"
        PermanentAccess,  // accepted at once, no one is asked
    };
    // The one path of every admitted request: holds it until the customer's
    // answer or the answer time's end, shows it in the window (with `also`'s
    // own changes to the view, made in the same update) and asks the customer,
    // or with permanent access accepts it and starts the session.
    Result<void> admit_and_ask(const json::Document& doc, const std::string& sid,
                               const std::string& operator_name, Answerer answerer,
                               const OutTx& out_tx,
                               const std::function<void(state::View&)>& also = nullptr);
    void count_wrong_password();
    bool busy() const { return active_.has_value() || pending_request_.has_value(); }

    // Window commands and the session lifecycle (commands.cpp).
    void command(const state::Cmd& cmd, const OutTx* out_tx);
    void session_done(const std::string& session_id, bool established);
    void set_password(std::optional<std::string> notice);

    state::Shared shared_;
    std::shared_ptr<backend::Timers> timers_;
    backend::SessionRunner session_runner_;
    std::string roots_pem_;

    std::string session_password_;
    std::optional<SupportRequest> support_request_;
    std::optional<Active> active_;
    std::optional<Pending> pending_request_;
    chan::Sender<SessionEnd> done_tx_;
    chan::Receiver<SessionEnd> done_rx_;
    access::Guard guard_;
    std::uint32_t session_password_failures_ = 0;

    // The run loop's own state.
    struct Live {
        std::uint64_t number;
        std::shared_ptr<backend::Connection> connection;
        OutTx out_tx;
    };
    std::string server_url_;
    boost::asio::any_io_executor executor_;
    std::unique_ptr<chan::Sender<backend::Event>> events_tx_;
    std::uint64_t connection_number_ = 0;
    std::uint64_t connecting_ = 0;  // number of the attempt being made, 0 when none
    std::optional<Live> live_;
    std::uint64_t next_tag_ = 0;
    std::uint64_t offline_tag_ = 0;
    std::uint64_t deadline_tag_ = 0;
    std::uint64_t lock_tag_ = 0;
};

}  // namespace velmar
