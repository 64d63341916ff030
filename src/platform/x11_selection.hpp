#pragma once
// Reading the CLIPBOARD selection: one conversion at a time on a display
// connection of the reader's own, every wait bounded. Large answers arrive
// through the INCR protocol.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11.hpp"

namespace velmar::platform::x11 {

// The atoms the clipboard code speaks; atoms are the same on every connection.
struct SelectionAtoms {
    Atom clipboard, targets, timestamp, multiple, incr, utf8_string, text, text_plain_utf8,
        text_plain, uri_list, gnome_copied_files, stamp, transfer;
    static SelectionAtoms intern(Display* display);
};

// One property's content: bytes for format 8 and 16, items for format 32.
struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes;
    std::vector<unsigned long> items;
    bool empty() const { return bytes.empty() && items.empty(); }
};

// Reads a whole property (absent when it does not exist, cannot be read or
// is larger than `cap` bytes), deleting it afterwards when `remove` is set.
std::optional<Property> read_property(Display* display, Window window, Atom property, bool remove,
                                      std::size_t cap);

struct SelectionLimits {
    std::chrono::milliseconds reply{1000};      // the owner's answer, and each INCR chunk
    std::chrono::milliseconds transfer{10000};  // a whole INCR transfer
};

class SelectionReader {
  public:
    // Largest answer taken, in bytes.
    static constexpr std::size_t kCap = 16u << 20;

    static Result<SelectionReader> open(SelectionLimits limits);

    enum class Outcome { answered, refused, failed };
    struct Answer {
        Outcome outcome = Outcome::failed;
        Property value;  // when answered
    };

    // Asks the CLIPBOARD owner for `target`. After a failure (no answer in
    // time, a broken transfer) the connection may hold stale events: open a
    // new reader.
    Answer convert(Atom target);
    // Whether anyone owns the selection.
    bool owned();
    // True after a failed conversion.
    bool broken() const { return broken_; }
    const SelectionAtoms& atoms() const { return atoms_; }

  private:
    SelectionReader(DisplayPtr display, Window window, SelectionAtoms atoms, SelectionLimits limits)
        : display_(std::move(display)), window_(window), atoms_(atoms), limits_(limits) {}
    Answer incremental(std::chrono::steady_clock::time_point end);
    Answer fail() {
        broken_ = true;
        return {};
    }

    DisplayPtr display_;
    Window window_;
    SelectionAtoms atoms_;
    SelectionLimits limits_;
    bool broken_ = false;
};

}  // namespace velmar::platform::x11
