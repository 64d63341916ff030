#include "session/input.hpp"

namespace velmar::session {

// Stand-in until input injection lands: drains the channel's events until it
// closes.
boost::asio::awaitable<void> handle_input(Channel input, std::shared_ptr<input::Area>,
                                          capture::Selection, ChangeCount) {
    while (auto event = co_await input->next_event())
        if (std::holds_alternative<channel_event::Close>(*event)) break;
}

}  // namespace velmar::session
