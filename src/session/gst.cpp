/*
 * std::call_once runs gst_init once per process; concurrent callers wait until it has finished.
 */
#include "session/gst.hpp"

#include <gst/gst.h>

#include <mutex>

namespace velmar::session {

void gst_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace velmar::session
