#include "platform/clipboard_owner.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace velmar::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Largest property written in one piece; larger content goes out through
// INCR in pieces of this size.
constexpr std::size_t kMaxPiece = 256 * 1024;
// A requestor that stops taking INCR pieces for this long is given up.
constexpr auto kTransferIdle = std::chrono::seconds(5);

}  // namespace

struct ClipboardOwner::Write {
    Offers offers;
    Clock::time_point deadline;
    Time time = CurrentTime;
    std::promise<std::optional<std::uint32_t>> done;
    bool settled = false;

    void settle(std::optional<std::uint32_t> count) {
        if (settled) return;
        settled = true;
        done.set_value(count);
    }
};

struct ClipboardOwner::Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point deadline;
};

Result<std::unique_ptr<ClipboardOwner>> ClipboardOwner::start(std::chrono::milliseconds confirm) {
    auto display = open_display();
    if (!display) return std::move(display).error().with_context("Pano açılamadı");
    Display* d = display->get();
    int event_base = 0, error_base = 0, major = 5, minor = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base) ||
        !XFixesQueryVersion(d, &major, &minor))
        return Error("Pano açılamadı: X sunucusunda XFixes yok");

    std::unique_ptr<ClipboardOwner> owner(new ClipboardOwner());
    owner->confirm_ = confirm;
    owner->xfixes_event_ = event_base + XFixesSelectionNotify;
    owner->atoms_ = SelectionAtoms::intern(d);
    const Window root = DefaultRootWindow(d);
    owner->window_ = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    // Our own property changes give us server timestamps.
    XSelectInput(d, owner->window_, PropertyChangeMask);
    XFixesSelectSelectionInput(d, root, owner->atoms_.clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    long units = XExtendedMaxRequestSize(d);
    if (units == 0) units = XMaxRequestSize(d);
    owner->chunk_ = std::min<std::size_t>(kMaxPiece, static_cast<std::size_t>(units) * 4 - 1024);
    XSync(d, False);
    owner->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (owner->wake_fd_ < 0) return Error("Pano açılamadı: eventfd");
    owner->display_ = std::move(display.value());
    owner->thread_ = std::thread([o = owner.get()] { o->run(); });
    return owner;
}

ClipboardOwner::~ClipboardOwner() {
    stopping_.store(true);
    if (thread_.joinable()) {
        wake();
        thread_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::optional<std::uint32_t> ClipboardOwner::own(Offers offers) {
    auto write = std::make_shared<Write>();
    write->offers = std::move(offers);
    write->deadline = Clock::now() + confirm_;
    auto done = write->done.get_future();
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(write);
    }
    wake();
    // The owner thread settles every write by its deadline; the margin only
    // covers its poll interval.
    if (done.wait_for(confirm_ + std::chrono::milliseconds(200)) != std::future_status::ready)
        return std::nullopt;
    return done.get();
}

void ClipboardOwner::wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

void ClipboardOwner::run() {
    Display* d = display_.get();
    while (!stopping_.load()) {
        take_requests();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            handle(event);
        }
        expire();
        XFlush(d);
        if (XQLength(d) > 0) continue;
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const bool timed = !stamping_.empty() || !confirming_.empty() || !transfers_.empty();
        ::poll(fds, 2, timed ? 50 : -1);
        std::uint64_t drained;
        if (fds[1].revents & POLLIN) (void)!::read(wake_fd_, &drained, sizeof drained);
    }
    for (auto& w : stamping_) w->settle(std::nullopt);
    for (auto& w : confirming_) w->settle(std::nullopt);
    std::lock_guard lock(mutex_);
    for (auto& w : requests_) w->settle(std::nullopt);
}

void ClipboardOwner::take_requests() {
    std::deque<std::shared_ptr<Write>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(requests_);
    }
    for (auto& write : taken) {
        // ICCCM: ownership is taken with a real server time, never
        // CurrentTime. An empty append to our own window yields one.
        static const unsigned char nothing = 0;
        XChangeProperty(display_.get(), window_, atoms_.stamp, XA_INTEGER, 8, PropModeAppend,
                        &nothing, 0);
        stamping_.push_back(std::move(write));
    }
}

void ClipboardOwner::handle(XEvent& event) {
    if (event.type == xfixes_event_) {
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notify.selection == atoms_.clipboard)
            owner_changed(notify.owner, notify.selection_timestamp);
        return;
    }
    switch (event.type) {
        case PropertyNotify: {
            const auto& p = event.xproperty;
            if (p.window == window_ && p.atom == atoms_.stamp && p.state == PropertyNewValue)
                stamped(p.time);
            else if (p.window != window_ && p.state == PropertyDelete)
                next_chunk(p.window, p.atom);
            break;
        }
        case SelectionRequest:
            serve(event.xselectionrequest);
            break;
        case SelectionClear:
            // The clear may be older than a later write of ours: ask.
            if (event.xselectionclear.selection == atoms_.clipboard &&
                XGetSelectionOwner(display_.get(), atoms_.clipboard) != window_)
                content_.reset();
            break;
        default:
            break;
    }
}

void ClipboardOwner::stamped(Time time) {
    if (stamping_.empty()) return;
    auto write = std::move(stamping_.front());
    stamping_.pop_front();
    if (write->settled) return;  // its caller has given up: leave the clipboard alone
    Display* d = display_.get();
    XSetSelectionOwner(d, atoms_.clipboard, window_, time);
    if (XGetSelectionOwner(d, atoms_.clipboard) != window_) {
        write->settle(std::nullopt);
        return;
    }
    content_ = std::make_shared<const Offers>(std::move(write->offers));
    owned_since_ = time;
    write->time = time;
    confirming_.push_back(std::move(write));
}

void ClipboardOwner::owner_changed(Window owner, Time selection_time) {
    const std::uint32_t count = count_.fetch_add(1) + 1;
    if (owner != window_) return;
    // Reports come in the order the owner was set, so earlier writes that
    // were not matched can no longer be.
    while (!confirming_.empty()) {
        auto write = std::move(confirming_.front());
        confirming_.pop_front();
        if (write->time == selection_time) {
            write->settle(count);
            return;
        }
        write->settle(std::nullopt);
    }
}

void ClipboardOwner::serve(const XSelectionRequestEvent& request) {
    // Obsolete requestors name no property: the target is used instead.
    const Atom property = request.property != None ? request.property : request.target;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = answer(request, property) ? property : None;
    XSendEvent(display_.get(), request.requestor, False, NoEventMask, &reply);
}

bool ClipboardOwner::answer(const XSelectionRequestEvent& request, Atom property) {
    if (request.selection != atoms_.clipboard || request.owner != window_ || !content_)
        return false;
    // A request made before we took the selection asks for older content.
    if (request.time != CurrentTime && request.time < owned_since_) return false;
    Display* d = display_.get();
    const Window to = request.requestor;
    if (request.target == atoms_.targets) {
        std::vector<long> list = {static_cast<long>(atoms_.targets),
                                  static_cast<long>(atoms_.timestamp)};
        for (const auto& offer : *content_) list.push_back(static_cast<long>(offer.target));
        XChangeProperty(d, to, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        return true;
    }
    if (request.target == atoms_.timestamp) {
        const long time = static_cast<long>(owned_since_);
        XChangeProperty(d, to, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        return true;
    }
    const auto offer = std::find_if(content_->begin(), content_->end(),
                                    [&](const Offer& o) { return o.target == request.target; });
    if (offer == content_->end()) return false;
    const std::string& data = *offer->data;
    if (data.size() <= chunk_) {
        XChangeProperty(d, to, property, offer->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
        return true;
    }
    std::erase_if(transfers_,
                  [&](const Transfer& t) { return t.requestor == to && t.property == property; });
    // The requestor's deletions of the property ask for the next piece.
    XSelectInput(d, to, PropertyChangeMask);
    const long size = static_cast<long>(data.size());
    XChangeProperty(d, to, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back({to, property, offer->type, offer->data, 0, Clock::now() + kTransferIdle});
    return true;
}

void ClipboardOwner::next_chunk(Window requestor, Atom property) {
    const auto t = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& x) {
        return x.requestor == requestor && x.property == property;
    });
    if (t == transfers_.end()) return;
    const std::size_t n = std::min(chunk_, t->data->size() - t->offset);
    XChangeProperty(display_.get(), requestor, property, t->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t->data->data() + t->offset),
                    static_cast<int>(n));
    t->offset += n;
    t->deadline = Clock::now() + kTransferIdle;
    // The zero-length piece just written ends the transfer.
    if (n == 0) {
        transfers_.erase(t);
        if (std::none_of(transfers_.begin(), transfers_.end(),
                         [&](const Transfer& x) { return x.requestor == requestor; }))
            XSelectInput(display_.get(), requestor, NoEventMask);
    }
}

void ClipboardOwner::expire() {
    const auto now = Clock::now();
    // Stamping writes stay queued even when late: each stamp pairs with the
    // write that asked for it.
    for (auto& w : stamping_)
        if (now >= w->deadline) w->settle(std::nullopt);
    while (!confirming_.empty() && now >= confirming_.front()->deadline) {
        confirming_.front()->settle(std::nullopt);
        confirming_.pop_front();
    }
    std::vector<Window> dropped;
    std::erase_if(transfers_, [&](const Transfer& t) {
        if (now < t.deadline) return false;
        dropped.push_back(t.requestor);
        return true;
    });
    for (Window w : dropped)
        if (std::none_of(transfers_.begin(), transfers_.end(),
                         [&](const Transfer& x) { return x.requestor == w; }))
            XSelectInput(display_.get(), w, NoEventMask);
}

}  // namespace velmar::platform::x11
