/*
 * Serves the "input" channel: it reads the channel's events, parses each message and dispatches
 * it. The monitor list is sent as a "screens" message at start, on each Open event and after the
 * operator picks a monitor. Clipboard text goes to the pasteboard, with its change count recorded
 * so the watcher does not echo it. Everything else is applied as input to the area. When the
 * events end, pressed keys and buttons are released.
 */
#include "session/input.hpp"

#include <algorithm>
#include <variant>

#include "clip/clip.hpp"
#include "input/apply.hpp"
#include "log/log.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"
#include "util/utf8.hpp"

namespace velmar::session {

namespace asio = boost::asio;
using input::InputMsg;

// Builds {"t":"screens","list":[{"w","h","primary"},...],"cur":cur}.
std::string screens_message(const std::vector<capture::MonitorSummary>& monitors, std::size_t cur) {
    json::Value list = json::Value::array();
    for (const auto& m : monitors)
        list.push_back({{"w", m.width}, {"h", m.height}, {"primary", m.primary}});
    return json::dump({{"t", "screens"}, {"list", std::move(list)}, {"cur", cur}});
}

// The monitor query runs on the blocking pool. A failed send is ignored, because the Open event
// triggers another send.
asio::awaitable<void> send_screens(Channel input, std::size_t cur) {
    auto list = [] { return capture::monitors(); };
    auto monitors = co_await rt::spawn_blocking(std::move(list));
    (void)input->send_text(screens_message(monitors, cur));
}

std::optional<std::size_t> handle_message(const InputMsg& msg, const input::Area& area,
                                          const capture::Selection& selected_monitor,
                                          const clip::ChangeCount& own_change_count,
                                          const MonitorList& monitors) {
    if (auto* screen = std::get_if<InputMsg::Screen>(&msg.value)) {
        const std::size_t count = monitors().size();
        // Clamps the index: with 3 monitors, i=7 selects 2; with none, 0 is stored.
        const std::size_t sel = count == 0 ? 0 : std::min<std::uint64_t>(screen->i, count - 1);
        selected_monitor->store(sel);
        log::write("Operatör monitör " + std::to_string(sel + 1) + " seçti");
        return sel;
    }
    if (auto* clip = std::get_if<InputMsg::Clip>(&msg.value);
        clip && clip->text.size() <= clip::kMaxTextBytes) {
        // The count is stored only when clip::set returns one. The watcher compares against it to
        // skip this write.
        if (auto count = clip::set(clip->text)) own_change_count->store(*count);
        log::write("Pano operatörden alındı (" + std::to_string(utf8::count_scalars(clip->text)) +
                   " karakter)");
        return std::nullopt;
    }
    input::apply(msg, area.get());
    return std::nullopt;
}

asio::awaitable<void> handle_input(Channel input, std::shared_ptr<input::Area> area,
                                   capture::Selection selected_monitor,
                                   clip::ChangeCount own_change_count) {
    const MonitorList monitors = [] { return capture::monitors(); };
    co_await send_screens(input, selected_monitor->load());
    while (true) {
        auto event = co_await input->next_event();
        // The loop stops at the end of the events or at Close. Open resends the list, and errors
        // and non-message events are skipped.
        if (!event || std::holds_alternative<channel_event::Close>(*event)) break;
        if (std::holds_alternative<channel_event::Open>(*event)) {
            co_await send_screens(input, selected_monitor->load());
            continue;
        }
        auto* message = std::get_if<channel_event::Message>(&*event);
        if (!message) continue;
        auto msg = input::read_message(message->data);
        // Messages that read_message cannot parse are dropped silently.
        if (!msg) continue;
        if (auto cur = handle_message(*msg, *area, selected_monitor, own_change_count, monitors))
            co_await send_screens(input, *cur);
    }
    // The operator is gone: nothing they pressed may stay down on the desktop.
    input::release_pressed();
}

}  // namespace velmar::session
