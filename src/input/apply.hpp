#pragma once
// Turns the operator's input messages into desktop events.

#include <cstddef>
#include <memory>

#include "input/area.hpp"
#include "input/message.hpp"
#include "platform/event_poster.hpp"
#include "util/clock.hpp"

namespace velmar::input {

// The process's event poster: XTest on $DISPLAY, opened on first use, unless
// one was installed here before (tests install a recorder).
void use_poster(std::shared_ptr<platform::EventPoster> poster);

// Applies one message on the streamed monitor `area` under the STATE lock:
// pointer moves, buttons, wheel, keys and typed text become events on the
// process's poster. "clip", "sas" and "screen" do nothing here.
void apply(const InputMsg& msg, const Rect& area);
// The same on a given poster and clock.
void apply(const InputMsg& msg, const Rect& area, platform::EventPoster& poster,
           const Clock& clock);

// Lets go, on the desktop, of every key and button the operator's events left
// pressed. STATE keeps its values.
void release_pressed();

// Most characters one "txt" message types.
inline constexpr std::size_t kMaxTypedChars = 2000;

}  // namespace velmar::input
