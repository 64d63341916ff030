/*
 * Records each posted event and counts calls to finish and release_all, all behind one mutex so
 * the program's threads and the test thread can use it at once; the test drains events with take
 * and reads the counts back.
 */
#include "support/event_poster_recorder.hpp"

#include <utility>

namespace velmar::test {

void RecordingPoster::post(const platform::cg::Event& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

std::optional<platform::cg::Point> RecordingPoster::cursor_location() {
    std::lock_guard lock(mutex_);
    return cursor_;
}

void RecordingPoster::finish() {
    std::lock_guard lock(mutex_);
    ++finishes_;
}

void RecordingPoster::release_all() {
    std::lock_guard lock(mutex_);
    ++releases_;
}

std::vector<platform::cg::Event> RecordingPoster::take() {
    std::lock_guard lock(mutex_);
    // Swaps in an empty list, so the next take returns only events posted after this call.
    return std::exchange(events_, {});
}

int RecordingPoster::finishes() {
    std::lock_guard lock(mutex_);
    return finishes_;
}

int RecordingPoster::releases() {
    std::lock_guard lock(mutex_);
    return releases_;
}

void RecordingPoster::set_cursor(std::optional<platform::cg::Point> at) {
    std::lock_guard lock(mutex_);
    cursor_ = at;
}

}  // namespace velmar::test
