#pragma once
// Runs the agent core against a loopback WebSocket server that the test
// drives message by message, with hand-moved timers and a stand-in session.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backend/backend.hpp"
#include "support/manual_timers.hpp"
#include "support/temp_home.hpp"
#include "support/ws_server.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

namespace velmar::test {

// How the stand-in session behaves, chosen by the test before it starts.
struct SessionPlan {
    // Stored into the session's Established flag as soon as the session starts.
    bool established = true;
    bool wait_for_end = true;  // until Incoming::End; otherwise ends at once
    // When set, the session returns this text as an error once it stops waiting.
    std::optional<std::string> failure;
};

struct StartedSession {
    std::string session_id;
    std::vector<session::IceServer> ice_servers;
};

// Held by shared_ptr, because the session runner captures a copy. The constructor splits two
// unbounded channels into their ends.
class StandInSessions {
  public:
    StandInSessions() {
        auto [s_tx, s_rx] = chan::unbounded<StartedSession>();
        started_tx = std::move(s_tx);
        started_rx = std::move(s_rx);
        auto [i_tx, i_rx] = chan::unbounded<session::Incoming>();
        incoming_tx = std::move(i_tx);
        incoming_rx = std::move(i_rx);
    }
    SessionPlan plan() {
        std::lock_guard lock(mutex);
        return plan_;
    }
    void set_plan(SessionPlan p) {
        std::lock_guard lock(mutex);
        plan_ = std::move(p);
    }

    // Guards plan_ only.
    std::mutex mutex;
    SessionPlan plan_;
    chan::Sender<StartedSession> started_tx;
    chan::Receiver<StartedSession> started_rx;
    chan::Sender<session::Incoming> incoming_tx;  // what reached the session
    chan::Receiver<session::Incoming> incoming_rx;
};

inline boost::asio::awaitable<Result<void>> stand_in_session(
    std::string session_id, std::vector<session::IceServer> ice_servers, chan::Sender<std::string>,
    chan::Receiver<session::Incoming> incoming_rx, session::Established established, state::Shared,
    std::shared_ptr<StandInSessions> control) {
    // The plan is read once, when the session starts, so set_plan affects only sessions that start
    // afterwards.
    const SessionPlan plan = control->plan();
    (void)control->started_tx.send(StartedSession{session_id, ice_servers});
    if (plan.established) established->store(true);
    if (plan.wait_for_end) {
        // Each message is forwarded to the test, End included. The loop stops after End, or when
        // recv yields nothing.
        while (auto in = co_await incoming_rx.recv()) {
            const bool end = std::holds_alternative<session::incoming::End>(*in);
            (void)control->incoming_tx.send(std::move(*in));
            if (end) break;
        }
    }
    // With wait_for_end set, the failure is returned only after End has arrived.
    if (plan.failure) co_return Error(*plan.failure);
    co_return success();
}

// Polls every 2 ms until the default 10 s run out, then checks once more, so a predicate that
// becomes true at the very end still counts.
template <class P>
bool eventually(P pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

class CoreTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The core never returns. Its runtime's threads are stopped and
        // joined, and the runtime is left behind with the core on purpose:
        // tearing down tasks that wait on channels held elsewhere is not
        // worth the risk in a test.
        if (runtime_) {
            runtime_->join();
            (void)runtime_.release();
            (void)backend_.release();
        }
    }

    void start(const std::string& url, std::string test_roots = {}) {
        Backend::Options options;
        options.timers = timers;
        auto control = sessions;
        options.session_runner = [control](std::string sid, std::vector<session::IceServer> ice,
                                           chan::Sender<std::string> out_tx,
                                           chan::Receiver<session::Incoming> in_rx,
                                           session::Established established, state::Shared shared) {
            return stand_in_session(std::move(sid), std::move(ice), std::move(out_tx),
                                    std::move(in_rx), std::move(established), std::move(shared),
                                    control);
        };
        options.test_roots_pem = std::move(test_roots);
        backend_ = std::make_unique<Backend>(shared, std::move(options));
        runtime_ = std::make_unique<rt::Runtime>(2, 2);
        // The receiving end goes to run; the fixture keeps only the sender.
        auto [tx, rx] = chan::unbounded<state::Cmd>();
        cmd_tx = std::move(tx);
        boost::asio::co_spawn(runtime_->io(), backend_->run(url, std::move(rx)),
                              boost::asio::detached);
    }

    // Fails the test if the channel refuses the command.
    void send(state::Cmd cmd) { ASSERT_TRUE(cmd_tx.send(std::move(cmd)).ok()); }

    state::View view() const { return shared.get(); }
    template <class Phase>
    bool phase_is() const {
        return std::holds_alternative<Phase>(view().phase);
    }
    template <class Phase>
    bool becomes() const {
        return eventually([&] { return phase_is<Phase>(); });
    }

    // The match needs a leading space and the line's end, so "Oturum bitti: S1" does not match a
    // line that reads "Oturum bitti: S10".
    bool log_has(const std::string& line) const {
        return home.log_text().find(" " + line + "\n") != std::string::npos;
    }
    bool logs(const std::string& line) const {
        return eventually([&] { return log_has(line); });
    }
    std::size_t log_count(const std::string& line) const {
        const std::string text = home.log_text();
        const std::string needle = " " + line + "\n";
        std::size_t n = 0;
        for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
        return n;
    }

    // Records a failure and returns null instead of aborting, so the calling test can go on with
    // its other checks.
    static json::Value recv_json(WsPeer& peer) {
        auto text = peer.recv();
        if (!text) {
            ADD_FAILURE() << "no message from the agent";
            return nullptr;
        }
        auto doc = json::parse(*text);
        if (!doc) {
            ADD_FAILURE() << "not JSON: " << *text;
            return nullptr;
        }
        return doc->value;
    }
    static void send_json(WsPeer& peer, const json::Value& v) { peer.send(json::dump(v)); }

    // Accepts the core's connection, takes "register" and answers "registered".
    std::shared_ptr<WsPeer> registered(json::Value* register_out = nullptr) {
        auto peer = server.accept();
        if (!peer) {
            ADD_FAILURE() << "the agent did not connect";
            return nullptr;
        }
        json::Value reg = recv_json(*peer);
        EXPECT_EQ(reg.value("t", ""), "register");
        if (register_out) *register_out = reg;
        // Tests rely on this fixed identity: id "A1" and secret "s1".
        send_json(*peer, {{"t", "registered"}, {"id", "A1"}, {"secret", "s1"}});
        EXPECT_TRUE(
            eventually([&] { return view().agent_id == "A1" && phase_is<state::Ready>(); }));
        return peer;
    }

    // Advances the hand-moved clock and waits for the core to act on it.
    void advance(std::chrono::nanoseconds d) { timers->advance(d); }

    std::string password() const { return view().session_password; }

    TempHome home;
    WsServer server;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<StandInSessions> sessions = std::make_shared<StandInSessions>();
    state::Shared shared = state::Shared::create("123456", false, false, "", "");
    // Holds nothing until start() creates the channel.
    chan::Sender<state::Cmd> cmd_tx;

  private:
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<rt::Runtime> runtime_;
};

}  // namespace velmar::test
