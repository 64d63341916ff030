// The agent's side of the file-transfer benchmark: a webrtcbin peer
// connection with the "input" and "file" channels, and the program's own file
// task on "file", offering the one file named on the command line. JSON lines
// on stdout: "offer" and "ice" as the signaling connection would carry them,
// then {"t":"connected"}. JSON lines on stdin: "answer", "ice", "bye".

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "files/files.hpp"
#include "session/ice.hpp"
#include "session/peer.hpp"
#include "signaling/messages.hpp"
#include "util/json.hpp"
#include "util/random.hpp"
#include "util/runtime.hpp"

using namespace velmar;

namespace {

// Sent when stdin ends or brings a "bye" line; it ends run's event loop.
struct Bye {};
using Event = std::variant<session::PeerEvent, session::Incoming, Bye>;

// With VELMAR_BENCH_TRACE set: the file channel's queued amount every 20 ms
// on stderr, to tell a sender that waits too long from a transport that
// drains too slowly.
boost::asio::awaitable<void> trace_queue(session::Channel file) {
    // The timer uses the coroutine's own executor, so the polling shares the runtime with the file
    // task.
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(boost::asio::use_awaitable);
        const auto amount = file->buffered_amount();
        // An empty result ends the trace; a zero amount prints nothing but keeps polling.
        if (!amount) co_return;
        if (*amount == 0) continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        std::cerr << "queued " << ms << " ms " << *amount << "\n";
    }
}

void print_line(const std::string& line) {
    // A static mutex keeps whole lines from different callers from interleaving; std::endl flushes
    // each one so the reading side sees it at once.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

boost::asio::awaitable<int> run(std::filesystem::path offered, chan::Receiver<Event> events,
                                chan::Sender<Event> sink_tx) {
    auto liveness = std::make_shared<session::Liveness>(system_clock());
    // Peer events go into the same channel as the stdin messages, so run handles both in one loop
    // in arrival order; a failed send is ignored.
    session::PeerSink sink = [sink_tx](session::PeerEvent e) { (void)sink_tx.send(Event(e)); };
    auto created = session::Peer::create({}, random::u32(), std::move(sink), liveness);
    if (!created) {
        std::cerr << created.error().text() << "\n";
        co_return 1;
    }
    // Held by shared_ptr so the closing lambda at the end can own the peer while it runs on
    // another thread.
    std::shared_ptr<session::Peer> peer(std::move(created.value()));
    auto played = peer->play();
    auto input = peer->create_data_channel("input");
    auto file = peer->create_data_channel("file");
    // The two channels exist before the offer is made, so the offer describes them.
    if (!played || !input || !file) co_return 1;
    // The offer is printed only after it is also set as the local description; a failure of either
    // exits with 1.
    auto offer = co_await peer->create_offer();
    auto set = co_await peer->set_local_offer();
    if (!offer || !set) co_return 1;
    print_line(signaling::offer("bench", *offer));

    bool started = false;
    // The loop ends on Bye, or when recv yields no event.
    while (auto event = co_await events.recv()) {
        if (std::holds_alternative<Bye>(*event)) break;
        if (auto* from_peer = std::get_if<session::PeerEvent>(&*event)) {
            if (auto* c = std::get_if<session::LocalCandidate>(from_peer)) {
                // Local candidates are rendered against the peer's local media ids and printed as
                // "ice" lines.
                const auto rendered =
                    session::ice::render_candidate(c->mline, c->line, peer->local_media_ids());
                print_line(signaling::ice("bench", rendered));
            } else if (std::get<session::PeerState>(*from_peer) == session::PeerState::Connected &&
                       !started) {
                // The guard spawns the file task only on the first Connected state, even if that
                // state is reported again.
                started = true;
                // The file task is given a list holding just the path from the command line, and a
                // counter starting at 0.
                auto offered_files = std::make_shared<files::OfferedFiles>();
                offered_files->paths = {offered};
                auto shared = state::Shared::create("", false, false, "", "");
                auto own = std::make_shared<std::atomic<std::uint32_t>>(0);
                rt::spawn(files::handle(*file, shared, offered_files, own));
                if (std::getenv("VELMAR_BENCH_TRACE")) rt::spawn(trace_queue(*file));
                print_line(R"({"t":"connected"})");
            }
        } else if (auto* message = std::get_if<session::Incoming>(&*event)) {
            if (auto* answer = std::get_if<session::incoming::Answer>(message)) {
                // A rejected answer is only logged; the loop keeps running and waits for more
                // events.
                auto applied = co_await peer->set_remote_answer(answer->sdp);
                if (!applied) std::cerr << applied.error().text() << "\n";
            } else if (auto* candidate = std::get_if<session::incoming::Candidate>(message)) {
                peer->add_remote_candidate(candidate->candidate);
            }
        }
    }
    (*input)->end_events();
    (*file)->end_events();
    // close runs through spawn_blocking, and run waits for it before returning 0.
    auto close = [peer] { peer->close(); };
    co_await rt::spawn_blocking(std::move(close));
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: file_transfer_agent FILE\n";
        return 2;
    }
    rt::Runtime runtime;
    // tx is copied into the reader thread and also moved into run for the peer's sink, so both
    // sources feed one receiver.
    auto [tx, rx] = chan::unbounded<Event>();
    std::thread reader([tx = tx]() mutable {
        std::string line;
        while (std::getline(std::cin, line)) {
            auto doc = json::parse(line);
            // Lines that are not JSON objects are skipped.
            if (!doc || !doc->value.is_object()) continue;
            const std::string t = signaling::text_field(doc->value, "t");
            if (t == "answer") {
                (void)tx.send(Event(session::Incoming(
                    session::incoming::Answer{signaling::text_field(doc->value, "sdp")})));
            } else if (t == "ice") {
                if (auto c = signaling::read_candidate(*doc, "/candidate"))
                    (void)tx.send(Event(session::Incoming(session::incoming::Candidate{*c})));
            } else if (t == "bye") {
                break;
            }
        }
        (void)tx.send(Event(Bye{}));
    });
    // Detached rather than joined, because getline can stay blocked on stdin after run has
    // finished.
    reader.detach();
    const int status = runtime.block_on(run(argv[1], std::move(rx), std::move(tx)));
    std::cout.flush();
    // _exit skips static destructors and exit handlers, so the detached reader still inside
    // getline cannot hold the process; it also skips stdio flushing, hence the flush above.
    _exit(status);
}
