// The fuzz targets run without a display: the process's event poster and
// pasteboard are the recording and in-memory ones the targets install, and
// the X11 ones are never opened. These stand in for them at link time so
// that no X11 code is built here.

#include "platform/event_poster.hpp"
#include "platform/pasteboard.hpp"

namespace velmar::platform {

Result<std::shared_ptr<EventPoster>> open_x11_event_poster() { return Error("fuzz: ekran yok"); }

Result<std::shared_ptr<Pasteboard>> open_x11_pasteboard(X11PasteboardLimits) {
    return Error("fuzz: ekran yok");
}

}  // namespace velmar::platform
