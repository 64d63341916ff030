#pragma once
// The playout-delay RTP header extension, always with a delay of zero: it
// asks the operator's browser to show each frame as soon as it is decoded.
// Without it the browser schedules every frame from its running estimate of
// when the stream's frames arrive; a screen that changes now and then sends
// frames at irregular, sparse instants, the estimate goes wrong after a quiet
// spell and the browser held such frames for 100-600 ms before showing them.
//
// The extension is offered with the video codec; it is written into the
// packets only once the answer has accepted it (with the id the answer
// gives), so a peer that does not know it never sees it.

#include <optional>
#include <string_view>

#include "util/glib_ref.hpp"

typedef struct _GstCaps GstCaps;
typedef struct _GstElement GstElement;
typedef struct _GstRTPHeaderExtension GstRTPHeaderExtension;

namespace velmar::session::playout_delay {

inline constexpr std::string_view URI =
    "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
// Its id in our offer.
inline constexpr unsigned OFFER_ID = 1;

// Adds the extension (at OFFER_ID) to the codec caps the offer is written from.
void offer(GstCaps* codec_caps);

// The id an answer's SDP text gives the extension in its first video
// section, if it accepted it there (and the section is not rejected).
std::optional<unsigned> answered_id(std::string_view answer_sdp);

// The payloader's extension: writes nothing until the answer accepted it.
class Writer {
  public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Hands the extension to an RTP payloader.
    void attach(GstElement* payloader);
    // Writes the extension from now on when the answer accepted it.
    void answer(std::string_view answer_sdp);
    bool writing() const;

  private:
    glib::Ref<GstRTPHeaderExtension> ext_;
};

}  // namespace velmar::session::playout_delay
