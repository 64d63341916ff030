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
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;
    bool found = false;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) found = true;
    }
    freeifaddrs(list);
    return found;
}

std::string error_text(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

// Waits for a promise's reply without blocking a runtime thread: the change
// callback only signals a channel.
void promise_changed(GstPromise*, gpointer data) {
    (void)static_cast<chan::Sender<int>*>(data)->send(1);
}
void promise_release(gpointer data) { delete static_cast<chan::Sender<int>*>(data); }

struct PromiseWait {
    GstPromise* promise;
    chan::Receiver<int> done;
};

PromiseWait new_promise() {
    auto [tx, rx] = chan::unbounded<int>();
    auto* sender = new chan::Sender<int>(std::move(tx));
    return {gst_promise_new_with_change_func(promise_changed, sender, promise_release),
            std::move(rx)};
}

// The "error" of a reply, if it carries one.
std::optional<std::string> reply_error(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return "no reply";
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field(reply, "error")) return std::nullopt;
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    return error_text(error, "unknown error");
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

void on_rtpbin_pad(GstElement*, GstPad* pad, gpointer data) {
    gchar* name = gst_pad_get_name(pad);
    const bool wanted = name && std::string(name) == "recv_rtcp_sink_0";
    g_free(name);
    if (wanted) add_rtcp_probe(pad, of(data));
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

    GError* error = nullptr;
    peer->pipeline_ = gst_parse_launch(kPipeline, &error);
    if (!peer->pipeline_) return Error(error_text(error, "pipeline could not be built"));
    if (error) g_error_free(error);  // a warning (for example a missing element property)
    gst_object_ref_sink(peer->pipeline_);
    GstBin* bin = GST_BIN(peer->pipeline_);
    peer->webrtc_ = gst_bin_get_by_name(bin, "webrtc");
    GstElement* src = gst_bin_get_by_name(bin, "video_src");
    GstElement* pay = gst_bin_get_by_name(bin, "video_pay");
    GstElement* caps = gst_bin_get_by_name(bin, "video_caps");
    if (!peer->webrtc_ || !src || !pay || !caps) {
        for (GstElement* e : {src, pay, caps})
            if (e) gst_object_unref(e);
        return Error("pipeline elements missing");
    }
    g_object_set(pay, "ssrc", guint(ssrc), nullptr);
    // webrtcbin writes "a=ssrc:... msid:" lines only for an SSRC it finds in
    // the caps offered to its sink pad; the payloader picks its own too late.
    if (GstCaps* rtp_caps = gst_caps_from_string(kRtpCaps)) {
        gst_caps_set_simple(rtp_caps, "ssrc", G_TYPE_UINT, guint(ssrc), nullptr);
        g_object_set(caps, "caps", rtp_caps, nullptr);
        gst_caps_unref(rtp_caps);
    }
    peer->track_ = std::make_shared<VideoTrack>(src, pay, ssrc);
    peer->shared_->track = peer->track_;
    gst_object_unref(src);
    gst_object_unref(pay);

    // The video sender: request the sink pad first and configure its own
    // transceiver (adding a transceiver separately gives two video m-lines).
    GstPad* sink_pad = gst_element_request_pad_simple(peer->webrtc_, "sink_%u");
    GstPad* caps_src = gst_element_get_static_pad(caps, "src");
    gst_object_unref(caps);
    if (!sink_pad || !caps_src) {
        if (sink_pad) gst_object_unref(sink_pad);
        if (caps_src) gst_object_unref(caps_src);
        return Error("webrtcbin gave no video pad");
    }
    // webrtcbin's msid lines read "<pad's msid> <transceiver's name>"; the
    // track id is put right in the offer (see create_offer).
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink_pad), "msid"))
        g_object_set(sink_pad, "msid", kStreamId, nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink_pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        GstCaps* prefs = gst_caps_from_string(kCodecPreferences);
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", prefs, "do-nack", TRUE, nullptr);
        gst_caps_unref(prefs);
        gst_object_unref(transceiver);
    }
    const GstPadLinkReturn linked = gst_pad_link(caps_src, sink_pad);
    gst_object_unref(caps_src);
    gst_object_unref(sink_pad);
    if (linked != GST_PAD_LINK_OK) return Error("video pad could not be linked");

    // ICE agent: no UPnP probing of the LAN, UDP only; loopback only when the
    // machine has nothing else (libnice skips it otherwise).
    GstWebRTCICE* ice_agent = nullptr;
    g_object_get(peer->webrtc_, "ice-agent", &ice_agent, nullptr);
    if (ice_agent) {
        NiceAgent* agent = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice_agent), "agent"))
            g_object_get(ice_agent, "agent", &agent, nullptr);
        if (agent) {
            g_object_set(agent, "upnp", FALSE, "ice-tcp", FALSE, "keepalive-conncheck", TRUE,
                         nullptr);
            if (!has_external_ipv4()) {
                NiceAddress address;
                nice_address_init(&address);
                if (nice_address_set_from_string(&address, "127.0.0.1"))
                    nice_agent_add_local_address(agent, &address);
            }
            g_object_unref(agent);
        }
        gst_object_unref(ice_agent);
    }
    const auto servers = ice::agent_servers(ice_servers);
    if (servers.stun) g_object_set(peer->webrtc_, "stun-server", servers.stun->c_str(), nullptr);
    for (const auto& turn : servers.turn) {
        gboolean added = FALSE;
        g_signal_emit_by_name(peer->webrtc_, "add-turn-server", turn.c_str(), &added);
    }

    auto connect = [&](gpointer instance, const char* signal, GCallback cb) {
        g_signal_connect_data(instance, signal, cb, new SharedPtr(peer->shared_), release_closure,
                              GConnectFlags(0));
    };
    connect(peer->webrtc_, "on-ice-candidate", G_CALLBACK(on_ice_candidate));
    connect(peer->webrtc_, "notify::connection-state", G_CALLBACK(on_connection_state));
    connect(peer->webrtc_, "notify::ice-connection-state", G_CALLBACK(on_ice_connection_state));
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(peer->webrtc_), "rtpbin")) {
        connect(rtpbin, "pad-added", G_CALLBACK(on_rtpbin_pad));
        gst_object_unref(rtpbin);
    }
    GstBus* bus = gst_element_get_bus(peer->pipeline_);
    gst_bus_set_sync_handler(bus, on_bus, new SharedPtr(peer->shared_), release_plain);
    gst_object_unref(bus);
    return peer;
}

Peer::~Peer() {
    close();
    if (offer_) gst_webrtc_session_description_free(offer_);
    if (webrtc_) gst_object_unref(webrtc_);
    if (pipeline_) {
        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline_);
    }
}

Result<void> Peer::play() {
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return Error("pipeline could not start");
    return success();
}

Result<Channel> Peer::create_data_channel(const std::string& label) {
    GstWebRTCDataChannel* raw = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), nullptr, &raw);
    if (!raw) return Error("webrtcbin refused the data channel");
    std::weak_ptr<Shared> weak = shared_;
    auto on_closed = [weak] {
        if (auto shared = weak.lock()) shared->lost(PeerState::Closed);
    };
    Channel channel = std::make_shared<DataChannel>(raw, std::move(on_closed));
    gst_object_unref(raw);
    channels_.push_back(channel);
    return channel;
}

boost::asio::awaitable<Result<std::string>> Peer::create_offer() {
    auto wait = new_promise();
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, wait.promise);
    auto done = co_await wait.done.recv();
    (void)done;
    std::optional<std::string> failure = reply_error(wait.promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (!failure) {
        const GstStructure* reply = gst_promise_get_reply(wait.promise);
        if (reply)
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        if (!offer) failure = "no offer in the reply";
    }
    gst_promise_unref(wait.promise);
    if (failure) co_return Error(*failure);
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    // The transceiver's name cannot be changed once webrtcbin owns it.
    std::string sdp = msid::name_video(text ? text : "", kStreamId, kTrackId);
    g_free(text);
    GstSDPMessage* named = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &named) != GST_SDP_OK || !named) {
        gst_webrtc_session_description_free(offer);
        co_return Error("offer could not be named");
    }
    gst_webrtc_session_description_free(offer);
    if (offer_) gst_webrtc_session_description_free(offer_);
    offer_ = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, named);
    co_return sdp;
}

boost::asio::awaitable<Result<void>> Peer::set_local_offer() {
    if (!offer_) co_return Error("no offer");
    auto wait = new_promise();
    GstWebRTCSessionDescription* copy = gst_webrtc_session_description_copy(offer_);
    g_signal_emit_by_name(webrtc_, "set-local-description", copy, wait.promise);
    gst_webrtc_session_description_free(copy);
    auto done = co_await wait.done.recv();
    (void)done;
    std::optional<std::string> failure = reply_error(wait.promise);
    gst_promise_unref(wait.promise);
    if (failure) co_return Error(*failure);
    gchar* text = gst_sdp_message_as_text(offer_->sdp);
    local_ids_ = ice::media_ids(text ? text : "");
    g_free(text);
    install_rtcp_probe();
    co_return success();
}

boost::asio::awaitable<Result<void>> Peer::set_remote_answer(std::string sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(sdp.c_str(), &message);
    // GStreamer's parser accepts nearly anything; text without a version line
    // or without any media section is not an answer to our offer.
    if (!message || !gst_sdp_message_get_version(message) ||
        gst_sdp_message_medias_len(message) == 0) {
        if (message) gst_sdp_message_free(message);
        co_return Error("SDP could not be parsed");
    }
    GstWebRTCSessionDescription* answer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    auto wait = new_promise();
    g_signal_emit_by_name(webrtc_, "set-remote-description", answer, wait.promise);
    gst_webrtc_session_description_free(answer);
    auto done = co_await wait.done.recv();
    (void)done;
    std::optional<std::string> failure = reply_error(wait.promise);
    gst_promise_unref(wait.promise);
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
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(*mline), text.c_str());
}

Result<std::uint8_t> Peer::negotiated_payload_type() const {
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(webrtc_, "remote-description", &remote, nullptr);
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
    gst_webrtc_session_description_free(remote);
    if (!video || !pt || *pt < 0 || *pt > 127) return Error("video codec anlaşılamadı");
    return static_cast<std::uint8_t>(*pt);
}

void Peer::install_rtcp_probe() {
    if (shared_->probe_installed) return;
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (!rtpbin) return;
    if (GstPad* pad = gst_element_get_static_pad(rtpbin, "recv_rtcp_sink_0")) {
        add_rtcp_probe(pad, shared_);
        gst_object_unref(pad);
    }
    gst_object_unref(rtpbin);
}

void Peer::install_transport_probes() {
    if (shared_->transport_probes_installed.exchange(true)) return;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && std::string_view(GST_OBJECT_NAME(factory)) == "nicesrc") {
            if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
                gst_pad_add_probe(
                    pad,
                    GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    on_transport_data, new SharedPtr(shared_), release_plain);
                gst_object_unref(pad);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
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
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_element_get_state(pipeline_, nullptr, nullptr, GST_CLOCK_TIME_NONE);
    }
    for (auto& channel : channels_) channel->end_events();
    if (track_) track_->end_events();
}

}  // namespace velmar::session
