#pragma once
// The input task on the "input" data channel.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "clip/clip.hpp"
#include "input/area.hpp"
#include "input/message.hpp"
#include "session/data_channel.hpp"

namespace velmar::session {

// Reads the "input" channel until it closes: injects the operator's input,
// takes the operator's clipboard text and monitor choice, and answers with
// "screens". At its end, lets go of every key and button left pressed.
boost::asio::awaitable<void> handle_input(Channel input, std::shared_ptr<input::Area> area,
                                          capture::Selection selected_monitor,
                                          clip::ChangeCount own_change_count);

// Sends "screens" with the monitor list and `cur`; a failed send is ignored.
boost::asio::awaitable<void> send_screens(Channel input, std::size_t cur);

// The "screens" message for a monitor list.
std::string screens_message(const std::vector<capture::MonitorSummary>& monitors, std::size_t cur);

using MonitorList = std::function<std::vector<capture::MonitorSummary>()>;

// Handles one message that was read: a monitor choice, clipboard text, or
// input to inject. Returns the index to answer with "screens" after a
// monitor choice.
std::optional<std::size_t> handle_message(const input::InputMsg& msg, const input::Area& area,
                                          const capture::Selection& selected_monitor,
                                          const clip::ChangeCount& own_change_count,
                                          const MonitorList& monitors);

}  // namespace velmar::session
