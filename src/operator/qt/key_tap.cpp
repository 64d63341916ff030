/*
 * Lets the key hook judge key events bound for one top-level window. The native filter sees raw X
 * events first and records key events carrying the send-event bit in a 16-slot ring. The Qt filter
 * then passes each press or release for that window's widgets to keyhook::callback, marked
 * synthetic when the application sent it or when the ring holds its keycode and time.
 */
#include "operator/qt/key_tap.hpp"

#include <xcb/xcb.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace velmar::console {

KeyTap::KeyTap(QWidget& window) : window_(window) {
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
    keyhook::TAP.store(&window);
}

KeyTap::~KeyTap() {
    keyhook::TAP.store(nullptr);
    qApp->removeNativeEventFilter(this);
    qApp->removeEventFilter(this);
}

bool KeyTap::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != &window_) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Events the application sends itself (a widget handing a key on) are
    // not the user's: they pass, as do keys another client sent.
    const auto time = std::uint32_t(key->timestamp());
    const bool synthetic = !event->spontaneous() || sent(key->nativeScanCode(), time);
    const auto e = keyhook::translate(type == QEvent::KeyPress, key->nativeScanCode(),
                                      key->nativeModifiers(), synthetic, time);
    return keyhook::callback(e, recent_);
}

bool KeyTap::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of response_type marks an event delivered by SendEvent; the low seven bits give
    // its kind.
    const auto kind = event->response_type & 0x7f;
    if ((event->response_type & 0x80) && (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE)) {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        sent_[next_sent_] = std::pair{unsigned(key->detail), std::uint32_t(key->time)};
        // Overwrites the oldest slot once all 16 are filled: after slot 15, next_sent_ goes back
        // to 0.
        next_sent_ = (next_sent_ + 1) % sent_.size();
    }
    return false;
}

bool KeyTap::sent(unsigned keycode, std::uint32_t time) const {
    // Keycode and X timestamp must both match; empty slots never do.
    for (const auto& s : sent_)
        if (s && s->first == keycode && s->second == time) return true;
    return false;
}

}  // namespace velmar::console
