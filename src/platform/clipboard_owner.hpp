#pragma once
// The CLIPBOARD selection's owner side: a thread with its own display
// connection that takes ownership for the program's writes, serves the
// content to other programs (INCR for large content) and counts every change
// of owner that XFixes reports.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/x11_selection.hpp"

namespace velmar::platform::x11 {

// One target that the owner serves: the type it answers with and the bytes.
struct Offer {
    Atom target;
    Atom type;
    std::shared_ptr<const std::string> data;
};
using Offers = std::vector<Offer>;

class ClipboardOwner {
  public:
    // `confirm`: how long own() waits for its ownership change to be counted.
    static Result<std::unique_ptr<ClipboardOwner>> start(std::chrono::milliseconds confirm);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    const SelectionAtoms& atoms() const { return atoms_; }
    std::uint32_t change_count() const { return count_.load(); }

    // Takes the selection with `offers`. Returns the change count of this
    // very ownership change (recognised by owner and timestamp) once XFixes
    // has reported it; absent when taking the selection failed or the report
    // did not come in time. Blocks the caller, never the owner thread.
    std::optional<std::uint32_t> own(Offers offers);

  private:
    struct Write;
    struct Transfer;
    ClipboardOwner() = default;

    void run();
    void wake();
    void take_requests();
    void handle(XEvent& event);
    void stamped(Time time);
    void owner_changed(Window owner, Time selection_time);
    void serve(const XSelectionRequestEvent& request);
    bool answer(const XSelectionRequestEvent& request, Atom property);
    void next_chunk(Window requestor, Atom property);
    void expire();

    DisplayPtr display_;
    Window window_ = None;
    SelectionAtoms atoms_{};
    int xfixes_event_ = 0;
    int wake_fd_ = -1;
    std::size_t chunk_ = 0;
    std::chrono::milliseconds confirm_{};

    std::mutex mutex_;
    std::deque<std::shared_ptr<Write>> requests_;  // guarded by mutex_
    std::atomic<std::uint32_t> count_{0};
    std::atomic<bool> stopping_{false};

    // Owner thread only.
    std::deque<std::shared_ptr<Write>> stamping_;    // waiting for a server timestamp
    std::deque<std::shared_ptr<Write>> confirming_;  // owner set, waiting for XFixes
    std::shared_ptr<const Offers> content_;
    Time owned_since_ = CurrentTime;
    std::vector<Transfer> transfers_;

    std::thread thread_;
};

}  // namespace velmar::platform::x11
