#pragma once
// The keyboard-capture hook: while the page has switched capture on and the
// console's main window has keyboard focus, shortcut presses (Command or
// Control on the Mac; Linux Control or Super here) are taken away from the
// webview and handed to the page's `window.__vlKey(name, down)` by their
// W3C KeyboardEvent code names. A captured press always gets its release.
//
// The tap itself is the main window's key events, taken in the console's
// window code before the web view sees them; this file holds the
// process-wide state and the rules, and knows nothing of the GUI toolkit.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/channel.hpp"

namespace velmar::console::keyhook {

// A captured key on its way to the page.
struct Key {
    std::string name;
    bool down = false;
    bool operator==(const Key&) const = default;
};

// A value that is set once and then only read.
template <class T>
class SetOnce {
  public:
    // False (and `value` dropped) when already set.
    bool set(T value) {
        std::lock_guard lock(mutex_);
        if (ready_.load(std::memory_order_relaxed)) return false;
        value_.emplace(std::move(value));
        ready_.store(true, std::memory_order_release);
        return true;
    }
    const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  private:
    std::mutex mutex_;
    std::atomic<bool> ready_{false};
    std::optional<T> value_;
};

// Capture switched on by the page; also cleared on hide and quit.
inline std::atomic<bool> CAPTURE{false};
// The main window has keyboard focus.
inline std::atomic<bool> ACTIVE{false};
// The access request has been made in this process.
inline std::atomic<bool> ASKED{false};
// The tap has been started; cleared again when it could not be set up.
inline std::atomic<bool> STARTED{false};
// The window whose key events are tapped (the toolkit's window object), set
// once the tap is attached to it.
inline std::atomic<void*> TAP{nullptr};
// A press of this macOS key code was captured: its release must be too.
inline std::array<std::atomic<bool>, 128> HELD{};
// Where captured keys go; set once by the console's setup.
inline SetOnce<chan::Sender<Key>> TX;

// The key table's W3C code name of a macOS virtual key code; nullopt for keys
// the page is never told about (modifiers, F13 and up, volume keys, ...).
std::optional<std::string_view> code_of(std::uint16_t mac_code);

// One key event as the tap sees it, already in macOS terms.
struct Event {
    bool press = true;
    // The X keycode as delivered, and its macOS virtual key code (nullopt for
    // keys without one: they are never taken for code 0, the A key).
    unsigned x_keycode = 0;
    std::optional<std::uint16_t> mac_code;
    bool command = false;  // Linux Control
    bool control = false;  // Linux Super
    // Sent by another client (XSendEvent) or from inside the application:
    // passes through, like events another process posts with its own event
    // source on the Mac.
    bool synthetic = false;
    // Together with the above, tells the same event delivered twice apart
    // from a new one.
    std::uint32_t time = 0;
    unsigned state = 0;
};

// What the tap does with one event.
struct Step {
    bool swallow = false;
    // The key to forward (the macOS code) and whether it is a press.
    std::optional<std::uint16_t> emit;
    bool down = false;
    // The new HELD value for the event's key, when it changes.
    std::optional<bool> held;
    bool operator==(const Step&) const = default;
};

// An X key event in the hook's terms: the X keycode turned into the macOS
// virtual key code through the shared key table, Linux Control (ControlMask
// in the X state) read as the Command flag and Super (Mod4Mask) as the
// Control flag.
Event translate(bool press, unsigned x_keycode, unsigned x_state, bool synthetic,
                std::uint32_t time);

// The tap's rule for one event, given the flags and whether the event's key
// is held. Pure: the caller applies the step.
Step decide(const Event& e, bool capture, bool active, bool started, bool held);

// Remembers the last few events so that one delivered again (the webview
// hands keys it did not use back to the window) is handled once.
class Recent {
  public:
    // True when `e` was seen before; remembers it otherwise.
    bool seen(const Event& e);

  private:
    struct Id {
        bool press;
        unsigned keycode;
        std::uint32_t time;
        unsigned state;
        bool operator==(const Id&) const = default;
    };
    std::array<std::optional<Id>, 16> ring_{};
    std::size_t next_ = 0;
};

// The tap's callback on the process-wide state: true swallows the event.
// `recent` belongs to the tapped window. GUI thread only.
bool callback(const Event& e, Recent& recent);
// The window lost focus: the held keys' releases will go elsewhere, so each
// held key is released here (forwarded with false) and cleared.
void focus_lost();

// Sends (name, down) into TX; dropped when the code has no name or TX is not
// set. Never blocks.
void emit(std::uint16_t mac_code, bool down);

// The script that hands one key to the page.
std::string script_for(const Key& key);
// The forwarding thread's body: hands the keys to `evaluate` (which runs the
// script in the main window's page) in order, until every sender is gone.
void forward_keys(chan::Receiver<Key> rx, std::function<void(std::string)> evaluate);
// Creates the key channel, stores its sender in TX (kept when already set)
// and starts the forwarding thread; a failure to start it ends the process.
void start_forwarding(std::function<void(std::string)> evaluate);

// The system's permission to take key events before other handlers do.
struct Access {
    std::function<bool()> granted;
    std::function<void()> request;
};
// Our own window's key events need no permission on this desktop.
Access system_access();

// The "capture" command's body.
void set_capture(bool on, const Access& access = system_access());
// Sets up the tap: succeeds once a window is attached (TAP); else clears
// STARTED so that a later "capture" with true tries again.
bool start();

}  // namespace velmar::console::keyhook
