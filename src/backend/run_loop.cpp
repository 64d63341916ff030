// The core task: one connection attempt after another, 3 seconds apart, and
// one event at a time from every source.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "access/identity.hpp"
#include "backend/backend.hpp"
#include "backend/connection.hpp"
#include "backend/events.hpp"
#include "backend/timers.hpp"
#include "backend/tls_roots.hpp"
#include "log/log.hpp"
#include "platform/system.hpp"
#include "signaling/messages.hpp"
#include "util/overloaded.hpp"

namespace velmar {

namespace asio = boost::asio;
using backend::Event;
namespace ev = backend::ev;

namespace {

// Pause between a lost or failed connection and the next attempt.
constexpr auto kRetryPause = std::chrono::seconds(3);

// Small forwarders: each hands what its source yields to the core's channel.
asio::awaitable<void> forward_commands(chan::Receiver<state::Cmd> cmd_rx,
                                       chan::Sender<Event> events_tx) {
    // A closed command channel stops only this source.
    while (auto cmd = co_await cmd_rx.recv())
        if (!events_tx.send(Event{ev::Command{std::move(*cmd)}})) co_return;
}

// Turns each session end reported on done_tx_ into an event, so it is served in order with
// everything else.
asio::awaitable<void> forward_session_ends(chan::Receiver<SessionEnd> done_rx,
                                           chan::Sender<Event> events_tx) {
    while (auto done = co_await done_rx.recv())
        if (!events_tx.send(Event{ev::SessionEnded{std::move(done->first), done->second}}))
            co_return;
}

// Runs on a strand of its own; the attempt's number travels with the result so a superseded
// attempt can be recognised.
asio::awaitable<void> connect_task(std::string url, std::string roots_pem, std::uint64_t number,
                                   chan::Sender<Event> events_tx) {
    auto result = co_await backend::connect(std::move(url), std::move(roots_pem));
    // The core holds a sender of its own: this cannot fail.
    (void)events_tx.send(Event{ev::Connected{number, std::move(result)}});
}

}  // namespace

Backend::Backend(state::Shared shared) : Backend(std::move(shared), Options{}) {}

// Initialization follows declaration order: shared_ comes before session_password_, which copies
// the view's current password, and timers_ before guard_, which takes its clock. Reordering those
// members would read them before they are set.
Backend::Backend(state::Shared shared, Options options)
    : shared_(std::move(shared)),
      timers_(options.timers ? std::move(options.timers) : backend::real_timers()),
      session_runner_(options.session_runner ? std::move(options.session_runner)
                                             : backend::SessionRunner(session::run)),
      roots_pem_(options.test_roots_pem.empty() ? std::string(tls::kRootCertificatesPem)
                                                : std::move(options.test_roots_pem)),
      session_password_(shared_.get().session_password),
      guard_(timers_->clock()) {
    // Created here rather than in run, so the done sender exists before any session is spawned;
    // run moves the receiver into its forwarder.
    auto [done_tx, done_rx] = chan::unbounded<SessionEnd>();
    done_tx_ = std::move(done_tx);
    done_rx_ = std::move(done_rx);
}

Backend::~Backend() = default;

// Meant to run once: it sets executor_ and events_tx_, which start_attempt, post_at and
// connection_made all use.
asio::awaitable<void> Backend::run(std::string server_url, chan::Receiver<state::Cmd> cmd_rx) {
    server_url_ = std::move(server_url);
    executor_ = co_await asio::this_coro::executor;
    auto [events_tx, events_rx] = chan::unbounded<Event>();
    events_tx_ = std::make_unique<chan::Sender<Event>>(events_tx);
    asio::co_spawn(executor_, forward_commands(std::move(cmd_rx), events_tx), asio::detached);
    asio::co_spawn(executor_, forward_session_ends(std::move(done_rx_), events_tx), asio::detached);
    start_attempt();
    // The core's own sender keeps the channel open: this never ends.
    while (auto event = co_await events_rx.recv()) handle(std::move(*event));
}

void Backend::handle(Event event) {
    std::visit(
        Overloaded{
            [&](ev::Connected& e) {
                // A result for an attempt that is no longer current is discarded, and a connection
                // it did open is released so its socket can close.
                if (e.number != connecting_) {
                    if (e.result) (*e.result)->release();
                    return;
                }
                connecting_ = 0;
                if (!e.result) {
                    // A failed attempt takes the same end as a lost connection, which arms the
                    // retry.
                    end_attempt(std::move(e.result).error().with_context("sunucuya bağlanılamadı"));
                    return;
                }
                connection_made(e.number, std::move(*e.result));
            },
            [&](ev::Frame& e) { frame(e.number, e.text, e.data); },
            [&](ev::Ended& e) { connection_lost(e.number, std::move(e.result)); },
            [&](ev::Command& e) { command(e.cmd, out_tx()); },
            [&](ev::SessionEnded& e) { session_done(e.session_id, e.established); },
            [&](ev::Deadline& e) { deadline_passed(e.tag); },
            [&](ev::OfflineTimer& e) {
                // The retry fires only if no newer timer replaced it and the core is neither
                // connected nor already connecting.
                if (e.tag == offline_tag_ && !live_ && connecting_ == 0) start_attempt();
            },
            [&](ev::LockExpiry& e) { lock_ran_out(e.tag); },
        },
        event.value);
}

const Backend::OutTx* Backend::out_tx() const { return live_ ? &live_->out_tx : nullptr; }

// The timer holds a copy of the core's sender and fires by queuing the event, so timed work is
// served one at a time like any other event.
void Backend::post_at(Clock::time_point when, Event event) {
    auto events_tx = *events_tx_;
    timers_->at(executor_, when, [events_tx, event = std::move(event)]() mutable {
        (void)events_tx.send(std::move(event));
    });
}

// Only an Unreachable view switches to Connecting; other phases, such as Connected during a
// session that outlived its connection, are kept.
void Backend::start_attempt() {
    shared_.update([](state::View& view) {
        if (std::holds_alternative<state::Unreachable>(view.phase))
            view.phase = state::Connecting{};
    });
    // Numbers start at 1, so connecting_ == 0 can mean no attempt in progress.
    connecting_ = ++connection_number_;
    // While the attempt is made, commands and session ends are served as
    // offline; the result arrives as an event.
    auto strand = asio::make_strand(executor_);
    asio::co_spawn(strand, connect_task(server_url_, roots_pem_, connecting_, *events_tx_),
                   asio::detached);
}

void Backend::connection_made(std::uint64_t number,
                              std::shared_ptr<backend::Connection> connection) {
    auto [out_tx, out_rx] = chan::unbounded<std::string>();
    auto events_tx = *events_tx_;
    // Every event carries the connection number, so frame and connection_lost drop frames and ends
    // from an earlier connection.
    auto deliver = [events_tx, number](backend::ReadEvent read) {
        if (auto* f = std::get_if<backend::ReadFrame>(&read)) {
            (void)events_tx.send(Event{ev::Frame{number, f->text, std::move(f->data)}});
        } else {
            auto& end = std::get<backend::ReadEnd>(read);
            (void)events_tx.send(Event{ev::Ended{number, std::move(end.result)}});
        }
    };
    // The reader may deliver before live_ is set, but its events only queue and are served after
    // this handler returns.
    connection->start(std::move(out_rx), std::move(deliver));
    live_ = Live{number, std::move(connection), std::move(out_tx)};

    // Read afresh: an ID stored through a previous connection is used.
    const Identity identity = load_identity();
    std::optional<signaling::PendingTicket> pending;
    // A request whose ticket is already known is named again in the registration with its key; one
    // still waiting for its ticket is not.
    if (support_request_ && support_request_->ticket)
        pending = signaling::PendingTicket{*support_request_->ticket, support_request_->key};
    auto sent = live_->out_tx.send(signaling::register_message(identity.id, identity.secret,
                                                               platform::computer_name(), pending));
    // A failed send is handled as a lost connection, which releases it and arms the retry.
    if (!sent) connection_lost(number, std::move(sent));
}

void Backend::frame(std::uint64_t number, bool text, const std::string& data) {
    if (!live_ || live_->number != number) return;  // a connection that has ended
    // Binary frames and text that is not JSON are dropped without closing the connection.
    if (!text) return;
    auto message = json::parse(data);
    if (!message) return;
    const OutTx out_tx = live_->out_tx;
    auto handled = server_message(*message, out_tx);
    // Any error from a handler ends this connection and schedules a new attempt.
    if (handled) return;
    // The writer is left running: it ends once every holder of out_tx (a
    // running session, say) has let go.
    live_->connection->release();
    live_.reset();
    end_attempt(handled);
}

void Backend::connection_lost(std::uint64_t number, Result<void> result) {
    if (!live_ || live_->number != number) return;
    // Here the writer is stopped as well as released, so the socket closes once the send in
    // progress ends.
    live_->connection->stop_writer();
    live_->connection->release();
    live_.reset();
    end_attempt(result);
}

// The common end of every failed attempt and every closed connection: it logs, drops a waiting
// request unless a session runs, and arms the retry.
void Backend::end_attempt(const Result<void>& result) {
    if (result)
        log::write("Sunucu bağlantısı kapandı");
    else
        log::write("Sunucu bağlantısı hatası: " + result.error().text());
    const bool session_runs = active_.has_value();
    if (!session_runs) pending_request_.reset();
    // The retry is set before the view says offline, so whoever sees it
    // offline (the tests moving the clock) finds the retry already waiting.
    offline_tag_ = ++next_tag_;
    // Example: with next_tag_ at 4 this retry gets tag 5; if a later end takes 6 first, the timer
    // tagged 5 is ignored on arrival.
    post_at(timers_->now() + kRetryPause, Event{ev::OfflineTimer{offline_tag_}});
    shared_.update([session_runs](state::View& view) {
        if (!session_runs) view.phase = state::Unreachable{};
        // The answer to an enrolment cannot arrive any more.
        view.enrolling = false;
    });
}

void Backend::deadline_passed(std::uint64_t tag) {
    // A deadline replaced by a newer one, or for a request already answered, does nothing.
    if (tag != deadline_tag_ || !pending_request_) return;
    const std::string sid = std::move(pending_request_->session_id);
    pending_request_.reset();
    log::write("Onay süresi doldu: " + sid);
    // The timeout is reported only when connected; while offline the request is dropped locally.
    if (const OutTx* tx = out_tx()) (void)tx->send(signaling::reject(sid, "timeout"));
    shared_.update([](state::View& view) { view.phase = state::Ready{}; });
}

void Backend::lock_ran_out(std::uint64_t tag) {
    if (tag != lock_tag_) return;
    // If the lock was extended after this timer was set, the same tag is re-armed for the new end
    // instead of unlocking; a lock moved from t+60s to t+120s fires again at t+120s.
    if (guard_.locked()) {
        post_at(*guard_.locked_until(), Event{ev::LockExpiry{tag}});
        return;
    }
    shared_.update([](state::View& view) { view.access_locked = false; });
}

}  // namespace velmar
