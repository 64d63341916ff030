#pragma once
// The streamed monitor's rectangle in global display points, shared between
// the capture loop (its only writer after creation) and input injection.

#include <cstdint>
#include <mutex>

namespace velmar::input {

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

// The rectangle behind a mutex; the lock is held only to copy the four values.
class Area {
  public:
    Area() = default;
    explicit Area(Rect r) : rect_(r) {}

    Rect get() const {
        std::lock_guard lock(mutex_);
        return rect_;
    }
    void set(Rect r) {
        std::lock_guard lock(mutex_);
        rect_ = r;
    }

  private:
    mutable std::mutex mutex_;
    Rect rect_;
};

}  // namespace velmar::input
