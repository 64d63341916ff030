// webrtcbin's library is marked unstable API; we use the 1.22 interface.
#define GST_USE_UNSTABLE_API
#include "util/glib_ref.hpp"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

namespace velmar::glib {

void drop(GstBuffer* p) noexcept { gst_buffer_unref(p); }
void drop(GstCaps* p) noexcept { gst_caps_unref(p); }
void drop(GstIterator* p) noexcept { gst_iterator_free(p); }
void drop(GstPromise* p) noexcept { gst_promise_unref(p); }
void drop(GstSample* p) noexcept { gst_sample_unref(p); }
void drop(GstWebRTCSessionDescription* p) noexcept { gst_webrtc_session_description_free(p); }

}  // namespace velmar::glib
