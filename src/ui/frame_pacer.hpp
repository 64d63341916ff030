#pragma once
// Which frames the window draws while nothing else happens. Dear ImGui sizes
// a window's scroll area, and decides on its scroll bar, from what the
// previous frame measured; so when a screen changes without input (the core
// alone changed the view) one frame shows the new content with the old
// screen's scroll bar. A frame whose layout moved is followed by another,
// until the layout holds still, at most kSettleFrames after each request.

#include <algorithm>
#include <optional>

namespace velmar::ui {

// What the central scroll area measured in one frame.
struct Layout {
    float width = 0.0f;           // inside the scroll bar, when there is one
    float content_height = 0.0f;  // the content as this frame laid it out
    float scroll_max = 0.0f;      // the scroll range this frame offered
    bool operator==(const Layout&) const = default;
};

class FramePacer {
  public:
    static constexpr int kSettleFrames = 4;

    // At least `frames` more frames, from now on.
    void want(int frames) {
        pending_ = std::max(pending_, frames);
        settle_budget_ = kSettleFrames;
    }
    bool due() const { return pending_ > 0; }
    // One frame was drawn with this layout.
    void drawn(const Layout& layout) {
        if (pending_ > 0) --pending_;
        const bool moved = last_ && *last_ != layout;
        last_ = layout;
        if (moved && pending_ == 0 && settle_budget_ > 0) {
            --settle_budget_;
            pending_ = 1;
        }
    }

  private:
    int pending_ = 0;
    int settle_budget_ = 0;
    std::optional<Layout> last_;
};

}  // namespace velmar::ui
