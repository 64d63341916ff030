#pragma once
// An event poster that only records what it is given, for tests.

#include <mutex>
#include <vector>

#include "platform/event_poster.hpp"

namespace velmar::test {

class RecordingPoster final : public platform::EventPoster {
  public:
    void post(const platform::cg::Event& event) override;
    std::optional<platform::cg::Point> cursor_location() override;
    void finish() override;
    void release_all() override;

    // The events posted since the last call, in order.
    std::vector<platform::cg::Event> take();
    // How often finish() and release_all() were called.
    int finishes();
    int releases();
    // What cursor_location() reports (initially (0, 0)).
    void set_cursor(std::optional<platform::cg::Point> at);

  private:
    std::mutex mutex_;
    std::vector<platform::cg::Event> events_;
    int finishes_ = 0;
    int releases_ = 0;
    std::optional<platform::cg::Point> cursor_ = platform::cg::Point{};
};

}  // namespace velmar::test
