/*
 * Keeps the keyboard-capture state and rules. translate turns an X key event into an Event.
 * callback, which runs on the GUI thread for each event, drops events it has already seen, reads
 * HELD and the flags, lets the pure decide choose a Step, applies its held change and emits the
 * key. emit sends into the TX channel, whose forwarding thread, started by start_forwarding, turns
 * each Key into a script for the page; keys emitted before that are dropped. set_capture sets
 * CAPTURE and, on the first enable, claims STARTED and calls start, which rolls STARTED back until
 * TAP is set.
 */
#include "operator/keyhook.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/keymap.hpp"
#include "util/json.hpp"

namespace velmar::console::keyhook {

namespace {

// macOS virtual key code -> W3C KeyboardEvent code; empty where the page is
// not told about the key.
constexpr std::array<std::string_view, 128> kNames = [] {
    // The table has 128 entries, the size of HELD. Unlisted entries stay empty and make code_of
    // return nullopt.
    std::array<std::string_view, 128> t{};
    t[0x00] = "KeyA", t[0x01] = "KeyS", t[0x02] = "KeyD", t[0x03] = "KeyF";
    t[0x04] = "KeyH", t[0x05] = "KeyG", t[0x06] = "KeyZ", t[0x07] = "KeyX";
    t[0x08] = "KeyC", t[0x09] = "KeyV", t[0x0A] = "IntlBackslash", t[0x0B] = "KeyB";
    t[0x0C] = "KeyQ", t[0x0D] = "KeyW", t[0x0E] = "KeyE", t[0x0F] = "KeyR";
    t[0x10] = "KeyY", t[0x11] = "KeyT", t[0x12] = "Digit1", t[0x13] = "Digit2";
    t[0x14] = "Digit3", t[0x15] = "Digit4", t[0x16] = "Digit6", t[0x17] = "Digit5";
    t[0x18] = "Equal", t[0x19] = "Digit9", t[0x1A] = "Digit7", t[0x1B] = "Minus";
    t[0x1C] = "Digit8", t[0x1D] = "Digit0", t[0x1E] = "BracketRight", t[0x1F] = "KeyO";
    t[0x20] = "KeyU", t[0x21] = "BracketLeft", t[0x22] = "KeyI", t[0x23] = "KeyP";
    t[0x24] = "Enter", t[0x25] = "KeyL", t[0x26] = "KeyJ", t[0x27] = "Quote";
    t[0x28] = "KeyK", t[0x29] = "Semicolon", t[0x2A] = "Backslash", t[0x2B] = "Comma";
    t[0x2C] = "Slash", t[0x2D] = "KeyN", t[0x2E] = "KeyM", t[0x2F] = "Period";
    t[0x30] = "Tab", t[0x31] = "Space", t[0x32] = "Backquote", t[0x33] = "Backspace";
    t[0x35] = "Escape";
    t[0x41] = "NumpadDecimal", t[0x43] = "NumpadMultiply", t[0x45] = "NumpadAdd";
    t[0x4B] = "NumpadDivide", t[0x4C] = "NumpadEnter", t[0x4E] = "NumpadSubtract";
    t[0x52] = "Numpad0", t[0x53] = "Numpad1", t[0x54] = "Numpad2", t[0x55] = "Numpad3";
    t[0x56] = "Numpad4", t[0x57] = "Numpad5", t[0x58] = "Numpad6", t[0x59] = "Numpad7";
    t[0x5B] = "Numpad8", t[0x5C] = "Numpad9";
    t[0x60] = "F5", t[0x61] = "F6", t[0x62] = "F7", t[0x63] = "F3", t[0x64] = "F8";
    t[0x65] = "F9", t[0x67] = "F11", t[0x6D] = "F10", t[0x6F] = "F12";
    t[0x72] = "Insert", t[0x73] = "Home", t[0x74] = "PageUp", t[0x75] = "Delete";
    t[0x76] = "F4", t[0x77] = "End", t[0x78] = "F2", t[0x79] = "PageDown", t[0x7A] = "F1";
    t[0x7B] = "ArrowLeft", t[0x7C] = "ArrowRight", t[0x7D] = "ArrowDown", t[0x7E] = "ArrowUp";
    return t;
}();

// This matches the table's "KeyV" entry.
constexpr std::uint16_t kKeyV = 0x09;
// X key event state bits: Control, and Mod4, where X keymaps put the Super keys.
constexpr unsigned kXControlMask = 1u << 2;
constexpr unsigned kXMod4Mask = 1u << 6;

}  // namespace

std::optional<std::string_view> code_of(std::uint16_t mac_code) {
    // Codes past the table are rejected before indexing.
    if (mac_code >= kNames.size() || kNames[mac_code].empty()) return std::nullopt;
    return kNames[mac_code];
}

Event translate(bool press, unsigned x_keycode, unsigned x_state, bool synthetic,
                std::uint32_t time) {
    // The raw state is kept alongside the flags because Recent tells events apart by it.
    return {.press = press,
            .x_keycode = x_keycode,
            .mac_code = platform::keymap::mac_from_x_keycode(x_keycode),
            .command = (x_state & kXControlMask) != 0,
            .control = (x_state & kXMod4Mask) != 0,
            .synthetic = synthetic,
            .time = time,
            .state = x_state};
}

Step decide(const Event& e, bool capture, bool active, bool started, bool held) {
    // Synthetic events, events before the tap starts and keys without a usable code pass
    // untouched, and HELD stays as it is.
    if (e.synthetic || !started || !e.mac_code || *e.mac_code >= HELD.size()) return {};
    const std::uint16_t k = *e.mac_code;
    if (!e.press) {
        // Releases are handled even with capture off or focus elsewhere, so a captured press
        // always has its release swallowed and forwarded.
        if (!held) return {};
        return {.swallow = true, .emit = k, .down = false, .held = false};
    }
    if (!capture || !active) return {};
    // Command+V is the local paste and always reaches the page; without
    // Command only Control makes a shortcut.
    const bool qualifies = e.command ? k != kKeyV : e.control;
    // A key without a name (a modifier, for instance) is never captured, so it never becomes held.
    if (!qualifies || !code_of(k)) return {};
    return {.swallow = true, .emit = k, .down = true, .held = true};
}

bool Recent::seen(const Event& e) {
    // The Id leaves out synthetic and mac_code. Sixteen slots are overwritten oldest first, so the
    // 17th new event replaces slot 0. A repeat is not stored again.
    const Id id{e.press, e.x_keycode, e.time, e.state};
    for (const auto& r : ring_)
        if (r == id) return true;
    ring_[next_] = id;
    next_ = (next_ + 1) % ring_.size();
    return false;
}

bool callback(const Event& e, Recent& recent) {
    // A repeat is let through unswallowed and changes no state.
    if (recent.seen(e)) return false;
    // Each atomic is read on its own, not as one snapshot.
    const bool held = e.mac_code && *e.mac_code < HELD.size() && HELD[*e.mac_code].load();
    const Step step = decide(e, CAPTURE.load(), ACTIVE.load(), STARTED.load(), held);
    if (step.held) HELD[*e.mac_code].store(*step.held);
    if (step.emit) emit(*step.emit, step.down);
    return step.swallow;
}

void focus_lost() {
    for (std::uint16_t k = 0; k < HELD.size(); ++k)
        if (HELD[k].exchange(false)) emit(k, false);
}

void emit(std::uint16_t mac_code, bool down) {
    const auto name = code_of(mac_code);
    const auto* tx = TX.get();
    // The key is dropped silently when TX is not yet set or the code has no name.
    if (!name || !tx) return;
    (void)tx->send(Key{std::string(*name), down});
}

std::string script_for(const Key& key) {
    // json::dump quotes and escapes the name. The && guard does nothing when the page has not
    // defined __vlKey. Key{"KeyC",true} gives window.__vlKey&&window.__vlKey("KeyC",true).
    return "window.__vlKey&&window.__vlKey(" + json::dump(key.name) + "," +
           (key.down ? "true" : "false") + ")";
}

void forward_keys(chan::Receiver<Key> rx, std::function<void(std::string)> evaluate) {
    while (auto key = rx.recv_blocking()) evaluate(script_for(*key));
}

void start_forwarding(std::function<void(std::string)> evaluate) {
    auto [tx, rx] = chan::unbounded<Key>();
    // When TX was already set, this sender is dropped, so the new thread's receiver has no sender
    // and its loop ends.
    TX.set(std::move(tx));
    try {
        // std::thread throws std::system_error when the thread cannot start.
        std::thread(forward_keys, std::move(rx), std::move(evaluate)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "tuş iletme iş parçacığı başlatılamadı: %s\n", e.what());
        std::exit(1);
    }
}

Access system_access() {
    return {.granted = [] { return true; }, .request = [] {}};
}

void set_capture(bool on, const Access& access) {
    // CAPTURE changes before any early return, so switching off takes effect at once. Held keys
    // still get their releases.
    CAPTURE.exchange(on);
    if (!on || STARTED.load()) return;
    if (!access.granted()) {
        // ASKED limits the request to once per process, even when access stays refused.
        if (!ASKED.exchange(true)) access.request();
        return;
    }
    // The exchange lets only one caller run start, even if two passed the check above.
    if (STARTED.exchange(true)) return;
    start();
}

bool start() {
    // TAP is set by the console's window code once the tap is attached.
    if (TAP.load() != nullptr) return true;
    STARTED.store(false);
    return false;
}

}  // namespace velmar::console::keyhook
