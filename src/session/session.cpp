#include "session/session.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>

#include "capture/capture.hpp"
#include "files/files.hpp"
#include "log/log.hpp"
#include "session/clipboard.hpp"
#include "session/input.hpp"
#include "session/peer.hpp"
#include "session/video.hpp"
#include "signaling/messages.hpp"
#include "util/random.hpp"
#include "util/runtime.hpp"

namespace velmar::session {

namespace {

namespace asio = boost::asio;

struct IncomingClosed {};
// One event of the session loop: from the peer connection or from the core.
using LoopEvent = std::variant<PeerEvent, Incoming, IncomingClosed>;

constexpr const char* kIceFailed =
    "ağ yolu kurulamadı (ICE başarısız; doğrudan ve TURN yolları denendi)";

// Moves the core's messages into the loop's one queue, so the loop serves the
// connection's events and the core's messages one at a time in arrival order.
asio::awaitable<void> forward_incoming(chan::Receiver<Incoming> incoming_rx,
                                       chan::Sender<LoopEvent> events) {
    while (auto message = co_await incoming_rx.recv()) {
        LoopEvent event(std::move(*message));
        if (!events.send(std::move(event))) co_return;
    }
    (void)events.send(LoopEvent(IncomingClosed{}));
}

// Reports a silent operator (nothing received for kSilenceLimit) as "disconnected".
asio::awaitable<void> watch_silence(std::shared_ptr<Liveness> liveness,
                                    chan::Sender<LoopEvent> events, capture::Flag stop) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    while (!stop->load()) {
        if (liveness->silent(kSilenceLimit)) {
            (void)events.send(LoopEvent(PeerEvent(PeerState::Disconnected)));
            co_return;
        }
        timer.expires_after(std::chrono::milliseconds(250));
        co_await timer.async_wait(asio::use_awaitable);
        if (events.is_closed()) co_return;
    }
}

// Closes the connection on a blocking worker: stopping the pipeline waits for
// GStreamer's threads.
asio::awaitable<void> close_peer(std::shared_ptr<Peer> peer) {
    auto job = [peer] { peer->close(); };
    co_await rt::spawn_blocking(std::move(job));
}

struct Loop {
    std::string session_id;
    chan::Sender<std::string> out_tx;
    Established established;
    state::Shared shared;
    std::shared_ptr<Peer> peer;
    Channel input_channel;
    Channel file_channel;
    capture::Flag stop;
    capture::Selection selected_monitor;
    std::shared_ptr<input::Area> area;
    std::shared_ptr<Liveness> liveness;
    chan::Sender<LoopEvent> events_tx;
    bool connected = false;
};

// The connected step: starts the session's four tasks.
Result<void> on_connected(Loop& loop) {
    // The tasks start once per session, even if the state is reported again.
    if (loop.connected) return success();
    loop.connected = true;
    loop.established->store(true);
    log::write("Bağlantı kuruldu: " + loop.session_id);
    loop.peer->mark_connected();
    auto pt = loop.peer->negotiated_payload_type();
    if (!pt) return std::move(pt).error();
    rt::spawn(watch_silence(loop.liveness, loop.events_tx, loop.stop));
    rt::spawn(stream_video(loop.peer->track(), *pt, loop.stop, loop.selected_monitor, loop.area));
    auto own_change_count = std::make_shared<std::atomic<std::uint32_t>>(0);
    rt::spawn(handle_input(loop.input_channel, loop.area, loop.selected_monitor, own_change_count));
    auto offered_files = std::make_shared<files::OfferedFiles>();
    rt::spawn(files::handle(loop.file_channel, loop.shared, offered_files, own_change_count));
    rt::spawn(watch_clipboard(loop.input_channel, loop.file_channel, offered_files,
                              own_change_count, loop.stop));
    return success();
}

}  // namespace

asio::awaitable<Result<void>> run(std::string session_id, std::vector<IceServer> ice_servers,
                                  chan::Sender<std::string> out_tx,
                                  chan::Receiver<Incoming> incoming_rx, Established established,
                                  state::Shared shared) {
    // Monitor 0 gives the first input area.
    auto find_monitor = [] { return capture::monitor_at(0); };
    auto monitor = co_await rt::spawn_blocking(std::move(find_monitor));
    if (!monitor) co_return std::move(monitor).error().context("ekran bulunamadı");
    auto area = std::make_shared<input::Area>(
        input::Rect{monitor->x, monitor->y, monitor->width, monitor->height});
    auto selected_monitor = std::make_shared<std::atomic<std::size_t>>(0);
    log::write("Ekran: " + std::to_string(monitor->width) + "x" + std::to_string(monitor->height) +
               " (" + std::to_string(monitor->x) + "," + std::to_string(monitor->y) +
               "), ICE sunucu sayısı " + std::to_string(ice_servers.size()));

    // One queue for the connection's events and the core's messages.
    auto [events_tx, events_rx] = chan::unbounded<LoopEvent>();
    chan::Sender<LoopEvent> peer_events = events_tx;
    PeerSink sink = [peer_events](PeerEvent event) {
        (void)peer_events.send(LoopEvent(std::move(event)));
    };
    auto liveness = std::make_shared<Liveness>(system_clock());

    // The connection with its video sender (H.264 at payload type
    // 102, keyframe requests on the RTCP path) and a fresh random SSRC.
    const std::uint32_t ssrc = random::u32();
    auto created = Peer::create(ice_servers, ssrc, std::move(sink), liveness);
    if (!created) co_return std::move(created).error().context("WebRTC bağlantısı oluşturulamadı");
    std::shared_ptr<Peer> peer(std::move(created.value()));
    if (auto played = peer->play(); !played) {
        co_await close_peer(peer);
        co_return std::move(played).error().context("video izi eklenemedi");
    }

    // Data channels.
    auto input_channel = peer->create_data_channel("input");
    if (!input_channel) {
        co_await close_peer(peer);
        co_return std::move(input_channel).error().context("girdi kanalı açılamadı");
    }
    auto file_channel = peer->create_data_channel("file");
    if (!file_channel) {
        co_await close_peer(peer);
        co_return std::move(file_channel).error().context("dosya kanalı açılamadı");
    }

    // Offer; candidates found meanwhile wait in the queue until it is out.
    auto offer = co_await peer->create_offer();
    if (!offer) {
        co_await close_peer(peer);
        co_return std::move(offer).error().context("teklif oluşturulamadı");
    }
    auto local_set = co_await peer->set_local_offer();
    if (!local_set) {
        co_await close_peer(peer);
        co_return std::move(local_set).error().context("teklif ayarlanamadı");
    }
    log::write("Teklif gönderildi: " + session_id);
    (void)out_tx.send(signaling::offer(session_id, *offer));

    // The loop.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    rt::spawn(forward_incoming(std::move(incoming_rx), events_tx));
    Loop loop{session_id,
              out_tx,
              established,
              std::move(shared),
              peer,
              *input_channel,
              *file_channel,
              stop,
              selected_monitor,
              area,
              liveness,
              std::move(events_tx)};
    Result<void> result;
    bool running = true;
    while (running) {
        auto event = co_await events_rx.recv();
        if (!event) break;
        if (auto* from_peer = std::get_if<PeerEvent>(&*event)) {
            if (auto* candidate = std::get_if<LocalCandidate>(from_peer)) {
                const auto rendered = ice::render_candidate(candidate->mline, candidate->line,
                                                            peer->local_media_ids());
                (void)out_tx.send(signaling::ice(session_id, rendered));
                continue;
            }
            switch (std::get<PeerState>(*from_peer)) {
                case PeerState::New:
                case PeerState::Connecting:
                    break;
                case PeerState::Connected:
                    if (auto r = on_connected(loop); !r) {
                        result = std::move(r);
                        running = false;
                    }
                    break;
                case PeerState::Disconnected:
                case PeerState::Closed:
                    running = false;
                    break;
                case PeerState::Failed:
                    result = Error(kIceFailed);
                    running = false;
                    break;
            }
        } else if (auto* message = std::get_if<Incoming>(&*event)) {
            if (auto* answer = std::get_if<incoming::Answer>(message)) {
                auto applied = co_await peer->set_remote_answer(answer->sdp);
                if (!applied) {
                    result = std::move(applied);
                    running = false;
                }
            } else if (auto* candidate = std::get_if<incoming::Candidate>(message)) {
                peer->add_remote_candidate(candidate->candidate);
            } else {
                running = false;  // incoming::End
            }
        } else {
            running = false;  // the core's queue closed
        }
    }

    // Teardown. Ending the channels' events ends the input and file tasks
    // (an unfinished upload's file is deleted) even while closing the
    // connection takes its time.
    stop->store(true);
    events_rx.close();
    loop.input_channel->end_events();
    loop.file_channel->end_events();
    co_await close_peer(peer);
    co_return result;
}

}  // namespace velmar::session
