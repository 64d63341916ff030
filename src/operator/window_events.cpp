#include "operator/window_events.hpp"

#include "operator/keyhook.hpp"

namespace velmar::console {

CloseStep on_close_requested() {
    if (QUITTING.load()) return {.close = true};
    keyhook::CAPTURE.exchange(false);
    return {.close = false, .notice = !TOLD_TRAY.exchange(true)};
}

void prepare_quit() {
    QUITTING.exchange(true);
    keyhook::CAPTURE.exchange(false);
}

}  // namespace velmar::console
