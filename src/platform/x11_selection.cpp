/*
 * Reads the CLIPBOARD selection over its own connection. open creates an unmapped window that
 * listens for property changes; convert asks the owner to write a target's value to a transfer
 * property on it, waits for SelectionNotify and reads the property with read_property. When the
 * owner answers INCR, incremental gathers chunks, each announced by a PropertyNotify, until an
 * empty one. Each wait is bounded by limits_.reply, the INCR transfer by limits_.transfer counted
 * from the conversion's start, and the whole value by kCap bytes.
 */
#include "platform/x11_selection.hpp"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace velmar::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for an event that `match` accepts, dropping the others, until
// `deadline`; false when none came.
template <class Match>
bool wait_for_event(Display* d, XEvent& event, Match match, Clock::time_point deadline) {
    for (;;) {
        // Queued events go first; those `match` rejects are dropped for good.
        while (XPending(d) > 0) {
            XNextEvent(d, &event);
            if (match(event)) return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Rounded up so 0.4 ms left waits 1 ms rather than spinning with a zero timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
}

}  // namespace

SelectionAtoms SelectionAtoms::intern(Display* d) {
    const char* names[] = {"CLIPBOARD",
                           "TARGETS",
                           "TIMESTAMP",
                           "MULTIPLE",
                           "INCR",
                           "UTF8_STRING",
                           "TEXT",
                           "text/plain;charset=utf-8",
                           "text/plain",
                           "text/uri-list",
                           "x-special/gnome-copied-files",
                           "_VELMAR_STAMP",
                           "_VELMAR_SELECTION"};
    Atom a[std::size(names)] = {};
    // One round trip for all names; the braces below must keep the order of `names`.
    XInternAtoms(d, const_cast<char**>(names), static_cast<int>(std::size(names)), False, a);
    return {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12]};
}

std::optional<Property> read_property(Display* d, Window w, Atom property, bool remove,
                                      std::size_t cap) {
    Property out;
    long offset = 0;  // in 32-bit units, as the protocol counts
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // At most 1 << 18 32-bit units (1 MiB) per request; deleting is left until the whole value
        // is read.
        if (XGetWindowProperty(d, w, property, offset, 1 << 18, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) != Success)
            return std::nullopt;
        std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
        // Type None means the property does not exist.
        if (type == None) return std::nullopt;
        out.type = type;
        out.format = format;
        if (format == 32) {
            // Xlib hands format-32 items out as longs, whatever their size.
            const auto* items = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                out.items.push_back(static_cast<unsigned long>(items[i]) & 0xffffffffu);
            offset += static_cast<long>(count);
        } else {
            // Format 16 means two bytes per item, format 8 one.
            const std::size_t bytes = count * (format == 16 ? 2 : 1);
            out.bytes.append(reinterpret_cast<const char*>(data), bytes);
            // While more remains the server returns exactly the 4-byte units asked for, so bytes /
            // 4 loses nothing before the last chunk.
            offset += static_cast<long>(bytes / 4);
        }
        // Checked after each chunk, so a value over `cap` fails without reading the rest.
        if (out.bytes.size() + out.items.size() * 4 > cap) return std::nullopt;
        if (after == 0 || count == 0) break;
    }
    // Deleting after the full read is what asks an INCR owner for its next chunk.
    if (remove) XDeleteProperty(d, w, property);
    return out;
}

Result<SelectionReader> SelectionReader::open(SelectionLimits limits) {
    auto display = open_display();
    if (!display) return std::move(display).error().with_context("Pano okunamıyor");
    Display* d = display->get();
    // A 1x1 window off screen, never mapped, serves only as requestor.
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    // Property changes on our window carry the INCR chunks.
    XSelectInput(d, window, PropertyChangeMask);
    return SelectionReader(std::move(display.value()), window, SelectionAtoms::intern(d), limits);
}

bool SelectionReader::owned() {
    return XGetSelectionOwner(display_.get(), atoms_.clipboard) != None;
}

SelectionReader::Answer SelectionReader::convert(Atom target) {
    Display* d = display_.get();
    const auto start = Clock::now();
    // Clears a leftover value so an earlier conversion cannot be read as this answer.
    XDeleteProperty(d, window_, atoms_.transfer);
    XConvertSelection(d, atoms_.clipboard, target, atoms_.transfer, window_, CurrentTime);
    XFlush(d);
    XEvent event;
    const bool answered = wait_for_event(
        d, event,
        [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                   e.xselection.selection == atoms_.clipboard;
        },
        start + limits_.reply);
    if (!answered) return fail();
    // A None property means the owner refused this target.
    if (event.xselection.property == None) return {Outcome::refused, {}};
    auto value = read_property(d, window_, atoms_.transfer, true, kCap);
    if (!value) return fail();
    if (value->type != atoms_.incr) return {Outcome::answered, std::move(*value)};
    // Deleting the INCR header (done above) asks for the first chunk. Its
    // size estimate is not used: some owners leave it empty.
    XFlush(d);
    return incremental(start + limits_.transfer);
}

SelectionReader::Answer SelectionReader::incremental(Clock::time_point end) {
    Display* d = display_.get();
    Property whole;
    for (;;) {
        XEvent event;
        // Each chunk waits at most limits_.reply, never past the overall end.
        const auto deadline = std::min(end, Clock::now() + limits_.reply);
        const bool chunk = wait_for_event(
            d, event,
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ &&
                       e.xproperty.atom == atoms_.transfer && e.xproperty.state == PropertyNewValue;
            },
            deadline);
        if (!chunk) return fail();
        const std::size_t have = whole.bytes.size() + whole.items.size() * 4;
        // The cap left shrinks as chunks come: after 3 MiB held, only kCap minus 3 MiB more may
        // arrive.
        auto part = read_property(d, window_, atoms_.transfer, true, kCap - have);
        if (!part) return fail();
        // Sends the delete so the owner writes the next chunk.
        XFlush(d);
        // Type and format follow the latest chunk.
        whole.type = part->type;
        whole.format = part->format;
        // A zero-length chunk ends the transfer.
        if (part->empty()) return {Outcome::answered, std::move(whole)};
        whole.bytes += part->bytes;
        whole.items.insert(whole.items.end(), part->items.begin(), part->items.end());
    }
}

}  // namespace velmar::platform::x11
