#include "session/keyframe.hpp"

#include <gst/rtp/gstrtcpbuffer.h>

#include <string>

#include "log/log.hpp"

namespace velmar::keyframe {

std::vector<RtcpPacket> parse_rtcp(GstBuffer* buffer) {
    std::vector<RtcpPacket> out;
    if (!buffer || !gst_rtcp_buffer_validate_reduced(buffer)) return out;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return out;
    // Walk the compound packet by its length fields: every packet keeps its
    // own bytes, which the RTCP buffer helpers do not hand out.
    std::size_t at = 0;
    while (at + 4 <= map.size) {
        const std::uint8_t* p = map.data + at;
        if ((p[0] >> 6) != 2) break;
        const std::size_t len = (std::size_t(p[2]) << 8 | p[3]) * 4 + 4;
        if (at + len > map.size) break;
        out.push_back(RtcpPacket{p[1], std::uint8_t(p[0] & 0x1f), {p, p + len}});
        at += len;
    }
    gst_buffer_unmap(buffer, &map);
    return out;
}

bool is_keyframe_request(const RtcpPacket& packet) {
    return packet.type == kPayloadFeedback && (packet.fmt == kFmtPli || packet.fmt == kFmtFir);
}

void KeyframeRequestForwarder::accept_inbound(Message message) {
    if (!message.rtp) {
        std::vector<RtcpPacket> kept;
        for (auto& p : message.rtcp)
            if (is_keyframe_request(p)) kept.push_back(std::move(p));
        if (kept.empty()) return;
        message.rtcp = std::move(kept);
        message.attributes.push_back(kKeyframeAttribute);
    }
    std::lock_guard lock(mutex_);
    inbound_.push_back(std::move(message));
}

std::optional<Message> KeyframeRequestForwarder::next_inbound() {
    std::lock_guard lock(mutex_);
    std::optional<Message> m;
    if (inbound_.empty()) return m;
    m.emplace(std::move(inbound_.front()));
    inbound_.pop_front();
    return m;
}

void KeyframeRequestForwarder::accept_outbound(Message message) {
    std::lock_guard lock(mutex_);
    outbound_.push_back(std::move(message));
}

std::optional<Message> KeyframeRequestForwarder::next_outbound() {
    std::lock_guard lock(mutex_);
    std::optional<Message> m;
    if (outbound_.empty()) return m;
    m.emplace(std::move(outbound_.front()));
    outbound_.pop_front();
    return m;
}

boost::asio::awaitable<void> watch(chan::Receiver<TrackEvent> events,
                                   std::shared_ptr<std::atomic<bool>> keyframe_wanted) {
    std::uint32_t count = 0;
    while (auto event = co_await events.recv()) {
        keyframe_wanted->store(true);
        ++count;
        if (is_power_of_two(count))
            log::write("Anahtar kare isteği alındı (toplam " + std::to_string(count) + ")");
    }
}

}  // namespace velmar::keyframe
