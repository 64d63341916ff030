#pragma once
// System notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Every call is
// asynchronous: a slow or hung server never holds up the window.

#include <memory>
#include <string>
#include <string_view>

namespace velmar::console {

struct NotificationText {
    std::string summary;
    std::string body;
    bool operator==(const NotificationText&) const = default;
};

// The texts as sent, so that every server shows them as written: the body is
// escaped when the server parses markup in it ("body-markup"); the summary is
// plain text for every server and goes as it is.
NotificationText notification_text(std::string_view title, std::string_view body, bool body_markup);

class Notifier {
  public:
    // `app_name` is the sender's name that the server shows.
    explicit Notifier(std::string app_name);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Asks the server for its capabilities, then shows the notification;
    // returns at once, failures are ignored. Thread of the GLib main context
    // (the GUI thread).
    void show(std::string title, std::string body);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace velmar::console
