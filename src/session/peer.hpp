#pragma once
// The session's WebRTC peer connection on GStreamer's webrtcbin: one
// send-only H.264 video track fed through appsrc, the data channels, offer
// and answer, ICE candidates both ways, and the connection's state.
//
// webrtcbin 1.22 never reports "disconnected" or "closed" when the operator's
// browser goes away (the state stays "connected" for a minute or more), so the
// peer also turns these signals into an ended connection, once it has been
// connected: an ICE connection state of "disconnected"/"closed" ("failed"
// stays "failed"), a data channel closing or failing, an error posted by an
// element of the pipeline (sctpenc/dtls post one when the transport breaks),
// and silence: nothing received from the operator for `kSilenceLimit` after
// data had been flowing (see Liveness; a browser receiving video sends
// feedback and reports several times a second).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "session/data_channel.hpp"
#include "session/ice.hpp"
#include "session/playout_delay.hpp"
#include "session/types.hpp"
#include "session/video_track.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/glib_ref.hpp"

typedef struct _GstElement GstElement;

namespace velmar::session {

enum class PeerState { New, Connecting, Connected, Disconnected, Failed, Closed };

// A local candidate as webrtcbin reports it.
struct LocalCandidate {
    unsigned mline = 0;
    std::string line;
};

using PeerEvent = std::variant<PeerState, LocalCandidate>;
// Called on GStreamer threads; must only queue the event.
using PeerSink = std::function<void(PeerEvent)>;

inline constexpr std::chrono::seconds kSilenceLimit{5};

// When the operator's side was last heard (any inbound transport data).
class Liveness {
  public:
    explicit Liveness(const Clock& clock) : clock_(clock) {}
    void heard() { last_ns_ = clock_.now().time_since_epoch().count(); }
    // True once RTCP has been heard and then nothing for `limit`.
    bool silent(std::chrono::nanoseconds limit) const {
        const auto last = last_ns_.load();
        return last != 0 && clock_.now().time_since_epoch().count() - last > limit.count();
    }

  private:
    const Clock& clock_;
    std::atomic<long long> last_ns_{0};
};

class Peer {
  public:
    struct Shared;

    // Builds the pipeline (not yet playing) with the ICE servers applied.
    static Result<std::unique_ptr<Peer>> create(const std::vector<IceServer>& ice_servers,
                                                std::uint32_t ssrc, PeerSink sink,
                                                std::shared_ptr<Liveness> liveness);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    Result<void> play();
    Result<Channel> create_data_channel(const std::string& label);
    // The offer's SDP text after it is set as the local description.
    boost::asio::awaitable<Result<std::string>> create_offer();
    boost::asio::awaitable<Result<void>> set_local_offer();
    // Parse failure: the parser's error alone; a failure to apply it: context
    // "operatör cevabı işlenemedi".
    boost::asio::awaitable<Result<void>> set_remote_answer(std::string sdp);
    // Failures are ignored (also before the answer: webrtcbin queues those).
    void add_remote_candidate(const IceCandidate& candidate);
    ice::MediaIds media_ids_of(unsigned mline) const;
    const std::vector<ice::MediaIds>& local_media_ids() const { return local_ids_; }

    // The payload type of the first codec negotiated for the video sender.
    Result<std::uint8_t> negotiated_payload_type() const;
    std::shared_ptr<VideoTrack> track() const { return track_; }

    // Marks the connection up: from now on lost-peer signals end it.
    void mark_connected();
    // Stops the pipeline and waits for it; blocks (call from a blocking worker).
    void close();

  private:
    Peer() = default;
    // The steps of create(), in order.
    Result<void> build_pipeline();
    Result<void> add_video_branch(std::uint32_t ssrc);
    Result<void> link_video_sender(GstElement* caps_filter);
    void set_up_ice(const std::vector<IceServer>& ice_servers);
    void connect_signals();

    void install_rtcp_probe();
    void install_transport_probes();

    glib::Ref<GstElement> pipeline_;
    glib::Ref<GstElement> webrtc_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<VideoTrack> track_;
    std::unique_ptr<playout_delay::Writer> playout_delay_;
    std::vector<Channel> channels_;
    std::vector<ice::MediaIds> local_ids_;
    glib::Owned<GstWebRTCSessionDescription> offer_;
    bool closed_ = false;
};

}  // namespace velmar::session
