#pragma once
// The input task on the "input" data channel.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "capture/capture.hpp"
#include "session/data_channel.hpp"
#include "input/area.hpp"

namespace velmar::session {

using ChangeCount = std::shared_ptr<std::atomic<std::uint32_t>>;

// Reads the "input" channel until it closes.
boost::asio::awaitable<void> handle_input(Channel input, std::shared_ptr<input::Area> area,
                                          capture::Selection selected_monitor,
                                          ChangeCount own_change_count);

}  // namespace velmar::session
