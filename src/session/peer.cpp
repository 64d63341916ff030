// webrtcbin's library is marked unstable API; we use the 1.22 interface.
#define GST_USE_UNSTABLE_API
#include "session/peer.hpp"

#include <arpa/inet.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <nice/agent.h>

#include <mutex>
#include <optional>

#include "session/gst.hpp"
#include "session/msid.hpp"
#include "session/playout_delay.hpp"

namespace velmar::session {

namespace {

constexpr const char* kPipeline =
    "appsrc name=video_src is-live=true format=time do-timestamp=false max-buffers=2 block=true "
    "caps=video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline,"
    "level=(string)3.1 "
    "! rtph264pay name=video_pay pt=102 config-interval=-1 aggregate-mode=zero-latency mtu=1200 "
    "! capsfilter name=video_caps "
    "webrtcbin name=webrtc bundle-policy=max-bundle";

// What the payloader hands webrtcbin; the session's SSRC is added to it.
constexpr const char* kRtpCaps =
    "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000";

// The media stream and track the operator's browser sees (event.streams[0].id
// and the track's id in the offer's msid lines).
constexpr const char* kStreamId = "screen";
constexpr const char* kTrackId = "screen-video";

// H.264 at payload type 102 with the fixed format parameters; the codec
// announces NACK and PLI feedback only.
constexpr const char* kCodecPreferences =
    "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
    "level-asymmetry-allowed=(string)1,packetization-mode=(string)1,"
    "profile-level-id=(string)42e01f,rtcp-fb-nack-pli=(boolean)true";

// True when the machine has an IPv4 address other than loopback.
bool has_external_ipv4() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return true;
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);
    bool found = false;
    for (const ifaddrs* a = list.get(); a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) found = true;
    }
    return found;
}

std::string error_text(const GError* error, const char* fallback) {
    return error && error->message ? error->message : fallback;
}

// A named element inside `bin`.
glib::Ref<GstElement> child(const glib::Ref<GstElement>& bin, const char* name) {
    return glib::Ref<GstElement>(gst_bin_get_by_name(GST_BIN(bin.get()), name));
}

std::string sdp_text(const GstSDPMessage* sdp) {
    const glib::Owned<gchar> text(gst_sdp_message_as_text(sdp));
    return text ? text.get() : "";
}

// `sdp` as a session description of `type`; nothing when it does not parse.
glib::Owned<GstWebRTCSessionDescription> parse_description(GstWebRTCSDPType type,
                                                           const std::string& sdp) {
    GstSDPMessage* message = nullptr;
    const GstSDPResult parsed = gst_sdp_message_new_from_text(sdp.c_str(), &message);
    if (!message) return nullptr;
    // The description owns the message from here, parsed or not.
    glib::Owned<GstWebRTCSessionDescription> description(
        gst_webrtc_session_description_new(type, message));
    if (parsed != GST_SDP_OK) return nullptr;
    return description;
}

// Waits for a promise's reply without blocking a runtime thread: the change
// callback only signals a channel.
void promise_changed(GstPromise*, gpointer data) {
    (void)static_cast<chan::Sender<int>*>(data)->send(1);
}
void promise_release(gpointer data) { delete static_cast<chan::Sender<int>*>(data); }

struct PromiseWait {
    glib::Owned<GstPromise> promise;
    chan::Receiver<int> done;
};

PromiseWait new_promise() {
    auto [tx, rx] = chan::unbounded<int>();
    auto* sender = new chan::Sender<int>(std::move(tx));
    return {glib::Owned<GstPromise>(
                gst_promise_new_with_change_func(promise_changed, sender, promise_release)),
            std::move(rx)};
}

// The "error" of a reply, if it carries one.
std::optional<std::string> reply_error(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return "no reply";
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field(reply, "error")) return std::nullopt;
    glib::Owned<GError> error;
    gst_structure_get(reply, "error", G_TYPE_ERROR, error.out(), nullptr);
    return error_text(error.get(), "unknown error");
}

}  // namespace

// Everything GStreamer's callbacks touch; shared with them so that it
// outlives a callback that is still running during the teardown.
struct Peer::Shared {
    std::mutex mutex;
    PeerSink sink;
    std::atomic<bool> connected{false};
    std::shared_ptr<Liveness> liveness;
    std::shared_ptr<VideoTrack> track;
    keyframe::KeyframeRequestForwarder forwarder;
    std::atomic<bool> probe_installed{false};
    std::atomic<bool> transport_probes_installed{false};

    void emit(PeerEvent event) {
        std::lock_guard lock(mutex);
        if (sink) sink(std::move(event));
    }
    // A lost-peer signal: ends the connection once it has been up.
    void lost(PeerState state) {
        if (connected) emit(state);
    }
    void drop_sink() {
        std::lock_guard lock(mutex);
        sink = nullptr;
    }
};

namespace {

using SharedPtr = std::shared_ptr<Peer::Shared>;
SharedPtr& of(gpointer data) { return *static_cast<SharedPtr*>(data); }
void release_closure(gpointer data, GClosure*) { delete static_cast<SharedPtr*>(data); }
void release_plain(gpointer data) { delete static_cast<SharedPtr*>(data); }

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    if (!candidate) return;
    of(data)->emit(LocalCandidate{mline, candidate});
}

void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    switch (state) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
            of(data)->emit(PeerState::New);
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            of(data)->emit(PeerState::Connecting);
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            of(data)->emit(PeerState::Connected);
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
            of(data)->emit(PeerState::Disconnected);
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            of(data)->emit(PeerState::Failed);
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            of(data)->emit(PeerState::Closed);
            break;
    }
}

void on_ice_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED)
        of(data)->lost(PeerState::Failed);
    else if (state == GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED ||
             state == GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED)
        of(data)->lost(PeerState::Disconnected);
}

GstBusSyncReply on_bus(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) of(data)->lost(PeerState::Closed);
    // A dropped message is the handler's to free. Each one holds its source:
    // a message left over keeps the whole pipeline alive, with webrtcbin's ICE
    // thread and sockets, after the session has ended.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void handle_rtcp(Peer::Shared& shared, GstBuffer* buffer) {
    keyframe::Message message;
    message.rtcp = keyframe::parse_rtcp(buffer);
    if (message.rtcp.empty()) return;
    if (shared.liveness) shared.liveness->heard();
    shared.forwarder.accept_inbound(std::move(message));
    while (auto out = shared.forwarder.next_inbound())
        if (shared.track) shared.track->deliver(keyframe::TrackEvent{std::move(out->rtcp)});
}

// Inbound RTCP after SRTP, before rtpbin's sessions take it: the stack's own
// feedback handling (NACK, reports) still sees every packet.
GstPadProbeReturn on_rtcp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& shared = *of(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        handle_rtcp(shared, GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            handle_rtcp(shared, gst_buffer_list_get(list, i));
    }
    return GST_PAD_PROBE_OK;
}

void add_rtcp_probe(GstPad* pad, const SharedPtr& shared) {
    if (shared->probe_installed.exchange(true)) return;
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      on_rtcp, new SharedPtr(shared), release_plain);
}

// Anything the operator's side sends (SRTP, SRTCP, DTLS, SCTP) as it leaves
// the ICE transport, before decryption. Browsers keep sending feedback and
// reports while they receive video, so this is the surest sign of life: it
// does not depend on which RTCP the stack hands on after SRTP.
GstPadProbeReturn on_transport_data(GstPad*, GstPadProbeInfo*, gpointer data) {
    if (auto& liveness = of(data)->liveness) liveness->heard();
    return GST_PAD_PROBE_OK;
}

// A probe on what an ICE source element hands on: see on_transport_data.
void add_transport_probe(GstElement* element, const SharedPtr& shared) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || std::string_view(GST_OBJECT_NAME(factory)) != "nicesrc") return;
    if (const glib::Ref<GstPad> pad(gst_element_get_static_pad(element, "src")); pad)
        gst_pad_add_probe(
            pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            on_transport_data, new SharedPtr(shared), release_plain);
}

void on_rtpbin_pad(GstElement*, GstPad* pad, gpointer data) {
    const glib::Owned<gchar> name(gst_pad_get_name(pad));
    if (name && std::string_view(name.get()) == "recv_rtcp_sink_0") add_rtcp_probe(pad, of(data));
}

// The video sender's transceiver (webrtcbin made it with the pad): send-only
// H.264 with the fixed format parameters, retransmitting on NACK.
void configure_video_transceiver(GstPad* sink_pad) {
    glib::Ref<GstWebRTCRTPTransceiver> transceiver;
    g_object_get(sink_pad, "transceiver", transceiver.out(), nullptr);
    if (!transceiver) return;
    const glib::Owned<GstCaps> prefs(gst_caps_from_string(kCodecPreferences));
    playout_delay::offer(prefs.get());
    g_object_set(transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                 "codec-preferences", prefs.get(), "do-nack", TRUE, nullptr);
}

// ICE agent: no UPnP probing of the LAN, UDP only; loopback only when the
// machine has nothing else (libnice skips it otherwise).
void tune_ice_agent(GstElement* webrtc) {
    glib::Ref<GstWebRTCICE> ice_agent;
    g_object_get(webrtc, "ice-agent", ice_agent.out(), nullptr);
    if (!ice_agent) return;
    glib::Ref<NiceAgent> agent;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice_agent.get()), "agent"))
        g_object_get(ice_agent.get(), "agent", agent.out(), nullptr);
    if (!agent) return;
    g_object_set(agent.get(), "upnp", FALSE, "ice-tcp", FALSE, "keepalive-conncheck", TRUE,
                 nullptr);
    if (!has_external_ipv4()) {
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, "127.0.0.1"))
            nice_agent_add_local_address(agent.get(), &address);
    }
}

}  // namespace

Result<std::unique_ptr<Peer>> Peer::create(const std::vector<IceServer>& ice_servers,
                                           std::uint32_t ssrc, PeerSink sink,
                                           std::shared_ptr<Liveness> liveness) {
    gst_init_once();
    std::unique_ptr<Peer> peer(new Peer());
    peer->shared_ = std::make_shared<Shared>();
    peer->shared_->sink = std::move(sink);
    peer->shared_->liveness = std::move(liveness);
    if (auto built = peer->build_pipeline(); !built) return std::move(built).error();
    if (auto added = peer->add_video_branch(ssrc); !added) return std::move(added).error();
    peer->set_up_ice(ice_servers);
    peer->connect_signals();
    return peer;
}

Result<void> Peer::build_pipeline() {
    glib::Owned<GError> error;  // beside a pipeline, only a warning (say an unknown property)
    pipeline_ = glib::Ref<GstElement>::sink(gst_parse_launch(kPipeline, error.out()));
    if (!pipeline_) return Error(error_text(error.get(), "pipeline could not be built"));
    webrtc_ = child(pipeline_, "webrtc");
    if (!webrtc_) return Error("pipeline elements missing");
    return success();
}

// appsrc -> payloader -> caps filter, fed by the session's track.
Result<void> Peer::add_video_branch(std::uint32_t ssrc) {
    const auto src = child(pipeline_, "video_src");
    const auto pay = child(pipeline_, "video_pay");
    const auto caps = child(pipeline_, "video_caps");
    if (!src || !pay || !caps) return Error("pipeline elements missing");
    g_object_set(pay.get(), "ssrc", guint(ssrc), nullptr);
    playout_delay_ = std::make_unique<playout_delay::Writer>();
    playout_delay_->attach(pay.get());
    // webrtcbin writes "a=ssrc:... msid:" lines only for an SSRC it finds in
    // the caps offered to its sink pad; the payloader picks its own too late.
    if (const glib::Owned<GstCaps> rtp_caps(gst_caps_from_string(kRtpCaps)); rtp_caps) {
        gst_caps_set_simple(rtp_caps.get(), "ssrc", G_TYPE_UINT, guint(ssrc), nullptr);
        g_object_set(caps.get(), "caps", rtp_caps.get(), nullptr);
    }
    track_ = std::make_shared<VideoTrack>(src.get(), pay.get(), ssrc);
    shared_->track = track_;
    return link_video_sender(caps.get());
}

// The video sender: request the sink pad first and configure its own
// transceiver (adding a transceiver separately gives two video m-lines).
Result<void> Peer::link_video_sender(GstElement* caps_filter) {
    const glib::Ref<GstPad> sink_pad(gst_element_request_pad_simple(webrtc_.get(), "sink_%u"));
    const glib::Ref<GstPad> caps_src(gst_element_get_static_pad(caps_filter, "src"));
    if (!sink_pad || !caps_src) return Error("webrtcbin gave no video pad");
    // webrtcbin's msid lines read "<pad's msid> <transceiver's name>"; the
    // track id is put right in the offer (see create_offer).
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink_pad.get()), "msid"))
        g_object_set(sink_pad.get(), "msid", kStreamId, nullptr);
    configure_video_transceiver(sink_pad.get());
    if (gst_pad_link(caps_src.get(), sink_pad.get()) != GST_PAD_LINK_OK)
        return Error("video pad could not be linked");
    return success();
}

void Peer::set_up_ice(const std::vector<IceServer>& ice_servers) {
    tune_ice_agent(webrtc_.get());
    const auto servers = ice::agent_servers(ice_servers);
    if (servers.stun) g_object_set(webrtc_.get(), "stun-server", servers.stun->c_str(), nullptr);
    for (const auto& turn : servers.turn) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_.get(), "add-turn-server", turn.c_str(), &added);
    }
}

// Each handler holds the shared state until GStreamer drops it.
void Peer::connect_signals() {
    auto connect = [this](gpointer instance, const char* signal, GCallback cb) {
        g_signal_connect_data(instance, signal, cb, new SharedPtr(shared_), release_closure,
                              GConnectFlags(0));
    };
    connect(webrtc_.get(), "on-ice-candidate", G_CALLBACK(on_ice_candidate));
    connect(webrtc_.get(), "notify::connection-state", G_CALLBACK(on_connection_state));
    connect(webrtc_.get(), "notify::ice-connection-state", G_CALLBACK(on_ice_connection_state));
    if (const auto rtpbin = child(webrtc_, "rtpbin"))
        connect(rtpbin.get(), "pad-added", G_CALLBACK(on_rtpbin_pad));
    const glib::Ref<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), on_bus, new SharedPtr(shared_), release_plain);
}

Peer::~Peer() {
    close();
    if (pipeline_) {
        const glib::Ref<GstBus> bus(gst_element_get_bus(pipeline_.get()));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
}

Result<void> Peer::play() {
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return Error("pipeline could not start");
    return success();
}

Result<Channel> Peer::create_data_channel(const std::string& label) {
    glib::Ref<GstWebRTCDataChannel> raw;
    g_signal_emit_by_name(webrtc_.get(), "create-data-channel", label.c_str(), nullptr, raw.out());
    if (!raw) return Error("webrtcbin refused the data channel");
    std::weak_ptr<Shared> weak = shared_;
    auto on_closed = [weak] {
        if (auto shared = weak.lock()) shared->lost(PeerState::Closed);
    };
    Channel channel = std::make_shared<DataChannel>(raw.get(), std::move(on_closed));
    channels_.push_back(channel);
    return channel;
}

boost::asio::awaitable<Result<std::string>> Peer::create_offer() {
    auto wait = new_promise();
    g_signal_emit_by_name(webrtc_.get(), "create-offer", nullptr, wait.promise.get());
    auto done = co_await wait.done.recv();
    (void)done;
    std::optional<std::string> failure = reply_error(wait.promise.get());
    glib::Owned<GstWebRTCSessionDescription> offer;
    if (!failure) {
        const GstStructure* reply = gst_promise_get_reply(wait.promise.get());
        if (reply)
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, offer.out(),
                              nullptr);
        if (!offer) failure = "no offer in the reply";
    }
    wait.promise.reset();
    if (failure) co_return Error(*failure);
    // The transceiver's name cannot be changed once webrtcbin owns it.
    std::string sdp = msid::name_video(sdp_text(offer->sdp), kStreamId, kTrackId);
    auto named = parse_description(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    if (!named) co_return Error("offer could not be named");
    offer_ = std::move(named);
    co_return sdp;
}

boost::asio::awaitable<Result<void>> Peer::set_local_offer() {
    if (!offer_) co_return Error("no offer");
    auto wait = new_promise();
    {
        const glib::Owned<GstWebRTCSessionDescription> copy(
            gst_webrtc_session_description_copy(offer_.get()));
        g_signal_emit_by_name(webrtc_.get(), "set-local-description", copy.get(),
                              wait.promise.get());
    }
    auto done = co_await wait.done.recv();
    (void)done;
    std::optional<std::string> failure = reply_error(wait.promise.get());
    wait.promise.reset();
    if (failure) co_return Error(*failure);
    local_ids_ = ice::media_ids(sdp_text(offer_->sdp));
    install_rtcp_probe();
    co_return success();
}

boost::asio::awaitable<Result<void>> Peer::set_remote_answer(std::string sdp) {
    auto answer = parse_description(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    // GStreamer's parser accepts nearly anything; text without a version line
    // or without any media section is not an answer to our offer.
    if (!answer || !gst_sdp_message_get_version(answer->sdp) ||
        gst_sdp_message_medias_len(answer->sdp) == 0)
        co_return Error("SDP could not be parsed");
    playout_delay_->answer(sdp);
    auto wait = new_promise();
    g_signal_emit_by_name(webrtc_.get(), "set-remote-description", answer.get(),
                          wait.promise.get());
    answer.reset();
    auto done = co_await wait.done.recv();
    (void)done;
    std::optional<std::string> failure = reply_error(wait.promise.get());
    wait.promise.reset();
    if (failure) co_return Error(*failure).context("operatör cevabı işlenemedi");
    install_rtcp_probe();
    co_return success();
}

void Peer::add_remote_candidate(const IceCandidate& candidate) {
    std::string_view line = candidate.candidate;
    if (line.starts_with("a=")) line.remove_prefix(2);
    if (line.empty()) return;  // end of candidates
    const auto mline = ice::mline_of(candidate, local_ids_);
    if (!mline) return;
    std::string text(line);
    g_signal_emit_by_name(webrtc_.get(), "add-ice-candidate", guint(*mline), text.c_str());
}

Result<std::uint8_t> Peer::negotiated_payload_type() const {
    glib::Owned<GstWebRTCSessionDescription> remote;
    g_object_get(webrtc_.get(), "remote-description", remote.out(), nullptr);
    if (!remote) return Error("no remote description");
    std::optional<int> pt;
    bool video = false;
    for (guint i = 0; i < gst_sdp_message_medias_len(remote->sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(remote->sdp, i);
        if (std::string_view(gst_sdp_media_get_media(media)) != "video") continue;
        video = true;
        if (gst_sdp_media_get_port(media) != 0 && gst_sdp_media_formats_len(media) > 0)
            pt = std::atoi(gst_sdp_media_get_format(media, 0));
        break;
    }
    if (!video || !pt || *pt < 0 || *pt > 127) return Error("video codec anlaşılamadı");
    return static_cast<std::uint8_t>(*pt);
}

void Peer::install_rtcp_probe() {
    if (shared_->probe_installed) return;
    const auto rtpbin = child(webrtc_, "rtpbin");
    if (!rtpbin) return;
    if (const glib::Ref<GstPad> pad(gst_element_get_static_pad(rtpbin.get(), "recv_rtcp_sink_0"));
        pad)
        add_rtcp_probe(pad.get(), shared_);
}

void Peer::install_transport_probes() {
    if (shared_->transport_probes_installed.exchange(true)) return;
    const glib::Owned<GstIterator> elements(gst_bin_iterate_recurse(GST_BIN(webrtc_.get())));
    gst_iterator_foreach(
        elements.get(),
        [](const GValue* item, gpointer data) {
            add_transport_probe(GST_ELEMENT(g_value_get_object(item)), of(data));
        },
        &shared_);
}

void Peer::mark_connected() {
    install_rtcp_probe();
    install_transport_probes();
    shared_->connected = true;
}

void Peer::close() {
    if (closed_) return;
    closed_ = true;
    // Nothing reported from here on reaches the session.
    shared_->drop_sink();
    if (pipeline_) {
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        gst_element_get_state(pipeline_.get(), nullptr, nullptr, GST_CLOCK_TIME_NONE);
    }
    for (auto& channel : channels_) channel->end_events();
    if (track_) track_->end_events();
}

}  // namespace velmar::session
