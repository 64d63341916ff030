#pragma once
// Keyframe requests: the inbound RTCP filter that lets only Picture Loss
// Indications (RFC 4585) and Full Intra Requests (RFC 5104) through to the
// video track, and the watcher that turns each such message into
// `keyframe_wanted` for the encoder.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/channel.hpp"

typedef struct _GstBuffer GstBuffer;

namespace velmar::keyframe {

// One RTCP packet of a compound packet, as decoded from the wire.
struct RtcpPacket {
    std::uint8_t type = 0;  // packet type (200 SR, 201 RR, 205 RTPFB, 206 PSFB, ...)
    std::uint8_t fmt = 0;   // the count / feedback message type field
    std::vector<std::uint8_t> bytes;
    bool operator==(const RtcpPacket&) const = default;
};

inline constexpr std::uint8_t kPayloadFeedback = 206;
inline constexpr std::uint8_t kFmtPli = 1;
inline constexpr std::uint8_t kFmtFir = 4;

// The attribute the forwarder appends to a message it passes on: the
// ordinal 2 of the interceptor attribute list, without a value.
inline constexpr int kKeyframeAttribute = 2;

// One message of the interceptor chain: an RTP packet or a list of RTCP
// packets, plus its attributes.
struct Message {
    std::optional<std::vector<std::uint8_t>> rtp;
    std::vector<RtcpPacket> rtcp;
    std::vector<int> attributes;
    bool operator==(const Message&) const = default;
};

// The packets of a compound RTCP buffer; empty when it is not valid RTCP.
std::vector<RtcpPacket> parse_rtcp(GstBuffer* buffer);

// True for a PLI or a FIR.
bool is_keyframe_request(const RtcpPacket& packet);

// What reaches the video track: the keyframe requests of one inbound message.
struct TrackEvent {
    std::vector<RtcpPacket> packets;
};

// The forwarder of the interceptor chain. Inbound RTCP keeps only PLI and FIR
// (a message left without packets disappears); RTP and all outbound messages
// pass unchanged and in order. Driven by the stack's inbound RTCP path.
class KeyframeRequestForwarder {
  public:
    void accept_inbound(Message message);
    std::optional<Message> next_inbound();
    void accept_outbound(Message message);
    std::optional<Message> next_outbound();

    // The remaining slots of the interface keep their defaults.
    void bind_local_stream() {}
    void unbind_local_stream() {}
    void bind_remote_stream() {}
    void unbind_remote_stream() {}
    void close() {}

  private:
    std::mutex mutex_;
    std::deque<Message> inbound_;
    std::deque<Message> outbound_;
};

// True for 1, 2, 4, 8, ...
constexpr bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The keyframe watcher: sets `keyframe_wanted` for every event of the track
// and logs the running count at powers of two; ends with the event stream.
boost::asio::awaitable<void> watch(chan::Receiver<TrackEvent> events,
                                   std::shared_ptr<std::atomic<bool>> keyframe_wanted);

}  // namespace velmar::keyframe
