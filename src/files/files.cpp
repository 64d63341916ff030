#include "files/files.hpp"

namespace velmar::files {

// Stand-in until file transfer lands: drains the channel's events until it
// closes.
boost::asio::awaitable<void> handle(session::Channel file, state::Shared,
                                    std::shared_ptr<OfferedFiles>,
                                    std::shared_ptr<std::atomic<std::uint32_t>>) {
    while (auto event = co_await file->next_event())
        if (std::holds_alternative<session::channel_event::Close>(*event)) break;
}

}  // namespace velmar::files
