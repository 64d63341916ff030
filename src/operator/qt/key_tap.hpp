#pragma once
// The key hook's tap on this desktop: the main window's key events, seen by
// an application-wide event filter before the web view's widget gets them.
// A swallowed event never reaches the page.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "operator/keyhook.hpp"

class QWidget;

namespace velmar::console {

class KeyTap final : public QObject, public QAbstractNativeEventFilter {
  public:
    // Installs itself on the application and stores `window` in
    // keyhook::TAP. GUI thread.
    explicit KeyTap(QWidget& window);
    ~KeyTap() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    // Notes X key events that another client sent (XSendEvent): Qt delivers
    // them like the keyboard's own.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    bool sent(unsigned keycode, std::uint32_t time) const;

    QWidget& window_;
    keyhook::Recent recent_;
    std::array<std::optional<std::pair<unsigned, std::uint32_t>>, 16> sent_{};
    std::size_t next_sent_ = 0;
};

}  // namespace velmar::console
