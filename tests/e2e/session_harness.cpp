// Runs one peer session in place of the agent's core, for the end-to-end
// tests. JSON lines on stdout: the session's own "offer" and "ice" messages
// as the signaling connection would carry them, then
// {"t":"result","ok":...,"error":...,"established":...}. JSON lines on stdin:
// {"t":"answer","sdp":...}, {"t":"ice","candidate":{...}}, {"t":"bye"};
// end of input ends the session as well.

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "session/session.hpp"
#include "signaling/messages.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

using namespace velmar;

namespace {

// Runs the session under the fixed id e2e-session with no ICE servers and a default shared state.
// out_tx is passed in as a copy, so main keeps its own sender.
boost::asio::awaitable<Result<void>> one_session(chan::Sender<std::string> out_tx,
                                                 chan::Receiver<session::Incoming> incoming_rx,
                                                 session::Established established) {
    std::vector<session::IceServer> no_servers;
    auto shared = state::Shared::create("", false, false, "", "");
    auto result =
        co_await session::run("e2e-session", std::move(no_servers), std::move(out_tx),
                              std::move(incoming_rx), std::move(established), std::move(shared));
    co_return result;
}

// Serialises lines from the writer thread and from main, flushing each so the test reads it at
// once.
void print_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    // XInitThreads must come before any other Xlib call for Xlib to be used from several threads.
    XInitThreads();
    rt::Runtime runtime;
    auto [out_tx, out_rx] = chan::unbounded<std::string>();
    auto [incoming_tx, incoming_rx] = chan::unbounded<session::Incoming>();

    // Prints each outgoing signaling message as one line until the channel yields nothing more.
    std::thread writer([rx = std::move(out_rx)]() mutable {
        while (auto line = rx.recv_blocking()) print_line(*line);
    });
    std::thread reader([tx = std::move(incoming_tx)]() mutable {
        std::string line;
        while (std::getline(std::cin, line)) {
            auto doc = json::parse(line);
            // Lines that are not JSON objects are dropped, as are unknown types and ice lines
            // without a readable candidate.
            if (!doc || !doc->value.is_object()) continue;
            const std::string t = signaling::text_field(doc->value, "t");
            if (t == "answer") {
                (void)tx.send(session::incoming::Answer{signaling::text_field(doc->value, "sdp")});
            } else if (t == "ice") {
                if (auto c = signaling::read_candidate(*doc, "/candidate"))
                    (void)tx.send(session::incoming::Candidate{*c});
            } else if (t == "bye") {
                (void)tx.send(session::incoming::End{});
            }
        }
    });
    // Detached because getline can stay blocked on stdin after the session ends; _exit below does
    // not wait for it.
    reader.detach();

    auto established = std::make_shared<std::atomic<bool>>(false);
    Result<void> result =
        runtime.block_on(one_session(out_tx, std::move(incoming_rx), established));
    json::Value v = json::Value::object();
    v["t"] = "result";
    v["ok"] = result.ok();
    v["error"] = result.ok() ? "" : result.error().text();
    v["established"] = established->load();
    { auto drop = std::move(out_tx); }
    writer.join();
    print_line(json::dump(v));
    std::fflush(stdout);
    // _exit skips destructors and the detached reader, and it does not flush stdio, hence the
    // flush above. The exit code is 0 whatever the outcome, which the result line carries.
    _exit(0);
}
