// The X11 screen: XRandR monitors, XShm images, XDamage-driven frame streams.
//
// Every Display connection here is used by one thread at a time: the screen
// object guards its own connection with a mutex, and each stream opens one
// for its worker thread.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/permissions.hpp"
#include "platform/screen.hpp"
#include "platform/x11.hpp"
#include "util/channel.hpp"

namespace velmar::platform {

namespace {

using x11::DisplayPtr;
using x11::open_display;

// Negative pixel sizes become 0; points are pixels divided by scale, rounded: 2560 pixels at scale
// 1.5 (Xft.dpi 144) give width 1707.
Monitor make_monitor(int px, int py, int pw, int ph, bool primary, double scale) {
    Monitor m;
    m.pixel_x = px;
    m.pixel_y = py;
    m.pixel_width = std::uint32_t(std::max(pw, 0));
    m.pixel_height = std::uint32_t(std::max(ph, 0));
    m.x = std::int32_t(std::lround(px / scale));
    m.y = std::int32_t(std::lround(py / scale));
    m.width = std::uint32_t(std::lround(m.pixel_width / scale));
    m.height = std::uint32_t(std::lround(m.pixel_height / scale));
    m.primary = primary;
    return m;
}

Result<std::vector<Monitor>> read_monitors(Display* d) {
    const double scale = x11::display_scale(d);
    Window root = DefaultRootWindow(d);
    std::vector<Monitor> out;
    int ev = 0, err = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5; older servers fall through to the whole-screen monitor
    // below.
    if (XRRQueryExtension(d, &ev, &err) && XRRQueryVersion(d, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int n = 0;
        // True asks for active monitors only.
        XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &n);
        for (int i = 0; info && i < n; ++i) {
            out.push_back(make_monitor(info[i].x, info[i].y, info[i].width, info[i].height,
                                       info[i].primary != 0, scale));
        }
        if (info) XRRFreeMonitors(info);
    }
    if (out.empty()) {
        // No RandR monitors: the whole screen is the one monitor.
        int s = DefaultScreen(d);
        out.push_back(make_monitor(0, 0, DisplayWidth(d, s), DisplayHeight(d, s), true, scale));
    }
    return out;
}

// Copies a 32-bit B,G,R,X image into RGBA with alpha set.
void bgrx_to_rgba(const XImage* img, std::uint32_t w, std::uint32_t h, std::uint8_t* out) {
    for (std::uint32_t y = 0; y < h; ++y) {
        // Source rows step by bytes_per_line, which can include padding; destination rows are
        // exactly w * 4 bytes.
        const auto* src = reinterpret_cast<const std::uint32_t*>(
            img->data + std::size_t(y) * img->bytes_per_line);
        auto* dst = reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * w * 4);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t v = src[x];
            // Swaps the low and third bytes and sets the top one: v 0x00112233 (R 0x11, G 0x22, B
            // 0x33) becomes 0xff332211, stored as bytes 11 22 33 ff.
            dst[x] = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
        }
    }
}

// Grabs rectangles of the root window through shared memory (XGetImage is
// two orders of magnitude slower), reusing the segment while the size stays.
class Grabber {
  public:
    // Whether shared memory is used is decided once per connection.
    explicit Grabber(Display* d) : d_(d) { shm_ = XShmQueryExtension(d) == True; }
    ~Grabber() { release(); }
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    // `memory`: a buffer to fill, from an earlier frame (reused when its
    // size fits, so nothing is allocated or cleared).
    Result<Frame> grab(const Monitor& m, std::vector<std::uint8_t> memory = {}) {
        const std::uint32_t w = m.pixel_width, h = m.pixel_height;
        if (w == 0 || h == 0) return Error("ekranın boyutu sıfır");
        Window root = DefaultRootWindow(d_);
        XImage* img = nullptr;
        // Cleared first so last_error reports only errors from this grab's requests.
        x11::clear_error();
        if (shm_) {
            if (auto r = ensure(w, h); !r) return std::move(r).error();
            // XShmGetImage waits for its reply, so a server error has reached the handler by the
            // time it returns.
            if (!XShmGetImage(d_, root, image_, m.pixel_x, m.pixel_y, AllPlanes) ||
                x11::last_error()) {
                return Error("XShmGetImage başarısız");
            }
            // The image is backed by the reused segment, so it is not destroyed below.
            img = image_;
        } else {
            img = XGetImage(d_, root, m.pixel_x, m.pixel_y, w, h, AllPlanes, ZPixmap);
            if (!img || x11::last_error()) {
                if (img) XDestroyImage(img);
                return Error("XGetImage başarısız");
            }
        }
        // Only 32-bit pixels with red in 0xff0000, green 0xff00, blue 0xff, little-endian, are
        // converted; any other visual (a 16-bit one, say) gives this error.
        Result<Frame> out = Error("desteklenmeyen piksel biçimi");
        if (img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
            img->blue_mask == 0xff && img->byte_order == LSBFirst) {
            // A buffer that already holds w * h * 4 bytes is used as is; an empty one is allocated
            // here.
            memory.resize(std::size_t(w) * h * 4);
            Frame f{w, h, std::move(memory)};
            bgrx_to_rgba(img, w, h, f.rgba.data());
            out = std::move(f);
        }
        if (!shm_) XDestroyImage(img);
        return out;
    }

  private:
    Result<void> ensure(std::uint32_t w, std::uint32_t h) {
        // The segment is kept while the size stays; any size change tears it down and builds a new
        // one.
        if (image_ && w == w_ && h == h_) return success();
        release();
        int s = DefaultScreen(d_);
        image_ = XShmCreateImage(d_, DefaultVisual(d_, s), DefaultDepth(d_, s), ZPixmap, nullptr,
                                 &info_, w, h);
        if (!image_) return Error("XShmCreateImage başarısız");
        info_.shmid =
            shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * h, IPC_CREAT | 0600);
        if (info_.shmid < 0) {
            release();
            return Error(std::string("shmget: ") + std::strerror(errno));
        }
        void* mem = shmat(info_.shmid, nullptr, 0);
        if (mem == reinterpret_cast<void*>(-1)) {
            // Nobody attached yet, so the segment is removed at once.
            shmctl(info_.shmid, IPC_RMID, nullptr);
            info_.shmid = -1;
            release();
            return Error(std::string("shmat: ") + std::strerror(errno));
        }
        info_.shmaddr = image_->data = static_cast<char*>(mem);
        info_.readOnly = False;
        x11::clear_error();
        XShmAttach(d_, &info_);
        // XShmAttach has no reply; the sync makes an attach error reach the handler before
        // last_error is read.
        XSync(d_, False);
        // Marked for removal now, so the segment goes away with us however we end.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (x11::last_error()) {
            release();
            return Error("XShmAttach başarısız");
        }
        attached_ = true;
        w_ = w;
        h_ = h;
        return success();
    }

    // Order matters: the server detaches (and the sync waits for it) before we unmap, and data is
    // nulled so XDestroyImage does not free the shared memory; w_ and h_ reset so the next ensure
    // rebuilds.
    void release() {
        if (attached_) {
            XShmDetach(d_, &info_);
            XSync(d_, False);
            attached_ = false;
        }
        if (info_.shmaddr) {
            shmdt(info_.shmaddr);
            info_.shmaddr = nullptr;
        }
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        w_ = h_ = 0;
    }

    Display* d_;
    bool shm_ = false;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{};
    bool attached_ = false;
    std::uint32_t w_ = 0, h_ = 0;
};

// --- frame stream --------------------------------------------------------

// Picture memory handed back by the receiving side, taken again by the
// stream's grabber: a stream needs only a few buffers over its whole life.
class FrameMemory {
  public:
    std::vector<std::uint8_t> take() {
        std::lock_guard lock(mutex_);
        // An empty vector makes the grab allocate.
        if (spare_.empty()) return {};
        auto out = std::move(spare_.back());
        spare_.pop_back();
        return out;
    }
    void give(std::vector<std::uint8_t> memory) {
        std::lock_guard lock(mutex_);
        // At most three buffers are kept; empty ones and any beyond that are dropped.
        if (spare_.size() < kKept && !memory.empty()) spare_.push_back(std::move(memory));
    }

  private:
    static constexpr std::size_t kKept = 3;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> spare_;
};

class X11Source : public FrameSource {
  public:
    X11Source(chan::Receiver<Frame> rx, std::shared_ptr<FrameMemory> memory)
        : rx_(std::move(rx)), memory_(std::move(memory)) {}
    StreamEvent wait(std::chrono::nanoseconds timeout) override {
        // A received frame wins; only a closed channel with nothing received counts as
        // Disconnected.
        if (auto f = rx_.recv_for(timeout)) return std::move(*f);
        if (rx_.is_closed()) return stream_event::Disconnected{};
        return stream_event::Timeout{};
    }
    std::optional<Frame> try_take() override { return rx_.try_recv(); }
    // The pixel buffer goes to the FrameMemory this stream's worker takes from.
    void give_back(Frame&& frame) override { memory_->give(std::move(frame.rgba)); }

  private:
    chan::Receiver<Frame> rx_;
    std::shared_ptr<FrameMemory> memory_;
};

class X11Stream : public FrameStream {
  public:
    X11Stream(Monitor m, chan::Sender<Frame> tx, std::shared_ptr<FrameMemory> memory)
        : monitor_(m), tx_(std::move(tx)), memory_(std::move(memory)) {}
    // Joins the worker, which captures `this`, before the members it uses go away.
    ~X11Stream() override { (void)stop(); }

    Result<void> start() override {
        // A second start while the worker runs is refused.
        if (worker_.joinable()) return Error("görüntü akışı zaten çalışıyor");
        auto d = open_display();
        // On the early returns below, `d` still owns the connection and closes it.
        if (!d) return std::move(d).error();
        int ev = 0, err = 0;
        if (!XDamageQueryExtension(d->get(), &ev, &err)) return Error("XDamage yok");
        int fx_ev = 0, fx_err = 0;
        if (!XFixesQueryExtension(d->get(), &fx_ev, &fx_err)) return Error("XFixes yok");
        int maj = 0, min = 0;
        // Both extensions expect the client to announce its version before use; the answers are
        // unused.
        XDamageQueryVersion(d->get(), &maj, &min);
        XFixesQueryVersion(d->get(), &maj, &min);
        // The pipe lets stop wake the worker out of poll.
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return Error("pipe2 başarısız");
        stopping_ = false;
        // The worker owns the connection from here on and closes it.
        Display* dpy = d->release();
        worker_ = std::thread([this, dpy, ev] { work(dpy, ev); });
        return success();
    }

    Result<void> stop() override {
        if (!worker_.joinable()) return success();
        stopping_ = true;
        char c = 1;
        (void)!write(wake_[1], &c, 1);
        // Joined before the pipe is closed, so the worker never polls a closed descriptor; a
        // second stop finds nothing joinable and returns at once.
        worker_.join();
        close(wake_[0]);
        close(wake_[1]);
        return success();
    }

  private:
    static bool overlaps(const XRectangle& r, const Monitor& m) {
        // Half-open intersection in 64 bits so adding a width cannot overflow; rects that only
        // touch do not overlap: pixel_x 1920 and a rect at x 0, width 1920 give 1920 < 1920,
        // false.
        return r.x < m.pixel_x + std::int64_t(m.pixel_width) && m.pixel_x < r.x + r.width &&
               r.y < m.pixel_y + std::int64_t(m.pixel_height) && m.pixel_y < r.y + r.height;
    }

    void work(Display* d, int damage_event) {
        Window root = DefaultRootWindow(d);
        // ReportNonEmpty sends one notify when damage goes from empty to non-empty; the subtract
        // below empties it so the next change notifies again.
        Damage damage = XDamageCreate(d, root, XDamageReportNonEmpty);
        XserverRegion region = XFixesCreateRegion(d, nullptr, 0);
        auto grabber = std::make_unique<Grabber>(d);
        // The first frame is sent at once: a still screen sends no damage.
        bool dirty = true;
        // Backdated so the first frame is not held back by the gap.
        auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        // 33 ms between grabs caps the stream at about 30 frames a second.
        const auto min_gap = std::chrono::milliseconds(33);
        while (!stopping_) {
            // All queued events are handled before deciding whether to grab.
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type != damage_event + XDamageNotify) continue;
                // Moves all accumulated damage into `region` and clears the damage object.
                XDamageSubtract(d, damage, None, region);
                int n = 0;
                XRectangle* rects = XFixesFetchRegion(d, region, &n);
                // The scan stops at the first rectangle on our monitor; damage elsewhere leaves
                // dirty unchanged.
                for (int i = 0; i < n && !dirty; ++i) dirty = overlaps(rects[i], monitor_);
                if (rects) XFree(rects);
            }
            auto now = std::chrono::steady_clock::now();
            // Grabs only when something changed and the gap has passed; `continue` rechecks events
            // without sleeping.
            if (dirty && now - last >= min_gap) {
                auto f = grabber->grab(monitor_, memory_->take());
                if (!f) break;  // the receiving side sees the stream end
                // A failed send means the receiving side is gone.
                if (!tx_.send(std::move(*f))) break;
                dirty = false;
                last = now;
                continue;
            }
            int timeout_ms = 100;
            if (dirty) {
                // Waits out the rest of the gap: 20 ms since the last grab gives 13 + 1 = 14 ms;
                // the 1 covers the truncation of duration_cast so poll does not wake just short.
                timeout_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(min_gap -
                                                                                       (now - last))
                                     .count()) +
                             1;
            }
            // Poll does not flush, so requests such as the subtract are sent before sleeping.
            XFlush(d);
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // EINTR just loops again.
            if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
            // A broken server connection ends the stream.
            if (fds[0].revents & (POLLERR | POLLHUP)) break;
        }
        // The grabber's release talks to the connection, so it goes before XCloseDisplay.
        grabber.reset();
        XFixesDestroyRegion(d, region);
        XDamageDestroy(d, damage);
        XSync(d, False);
        XCloseDisplay(d);
        tx_ = chan::Sender<Frame>();  // ends the stream for the receiving side
    }

    Monitor monitor_;
    chan::Sender<Frame> tx_;
    std::shared_ptr<FrameMemory> memory_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    int wake_[2] = {-1, -1};
};

class X11Screen : public Screen {
  public:
    // The mutex serializes every use of the one cached connection and grabber.
    Result<std::vector<Monitor>> monitors() override {
        std::lock_guard lock(mutex_);
        auto d = display();
        if (!d) return std::move(d).error();
        return read_monitors(*d);
    }

    Result<Frame> capture(const Monitor& m) override {
        std::lock_guard lock(mutex_);
        auto d = display();
        if (!d) return std::move(d).error();
        if (!grabber_) grabber_ = std::make_unique<Grabber>(*d);
        // spare_ is moved in and left empty until the next give_back.
        return grabber_->grab(m, std::move(spare_));
    }

    void give_back(Frame&& frame) override {
        std::lock_guard lock(mutex_);
        // Only the latest handed-back buffer is kept; an older one is dropped.
        spare_ = std::move(frame.rgba);
    }

    Result<StreamHandle> stream(const Monitor& m) override {
        {
            std::lock_guard lock(mutex_);
            auto d = display();
            if (!d) return std::move(d).error();
            int ev = 0, err = 0;
            // Checked on this connection so a server without XDamage fails here; the stream opens
            // its own connection only when started.
            if (!XDamageQueryExtension(*d, &ev, &err)) return Error("XDamage eklentisi yok");
        }
        // Unbounded: frames the receiver does not take pile up.
        auto [tx, rx] = chan::unbounded<Frame>();
        StreamHandle h;
        auto memory = std::make_shared<FrameMemory>();
        h.stream = std::make_unique<X11Stream>(m, std::move(tx), memory);
        h.frames = std::make_unique<X11Source>(std::move(rx), std::move(memory));
        return h;
    }

    bool capture_access() override { return access(); }
    bool input_access() override { return access(); }

    ~X11Screen() override {
        // The grabber uses the connection, so it is destroyed before it.
        grabber_.reset();
        display_.reset();
    }

  private:
    bool access() {
        // A Wayland session is refused without touching X; otherwise access means $DISPLAY opens.
        if (wayland_session()) return false;
        std::lock_guard lock(mutex_);
        return display().ok();
    }

    Result<Display*> display() {
        // A successful connection is cached; a failed open is retried on the next call.
        if (!display_) {
            auto d = open_display();
            if (!d) return std::move(d).error();
            display_ = std::move(*d);
        }
        return display_.get();
    }

    std::mutex mutex_;
    DisplayPtr display_;
    std::unique_ptr<Grabber> grabber_;
    std::vector<std::uint8_t> spare_;  // the last image's memory, handed back
};

}  // namespace

double scale_factor(const char* gdk_scale, const char* xft_dpi) {
    if (gdk_scale && *gdk_scale) {
        char* end = nullptr;
        long v = std::strtol(gdk_scale, &end, 10);
        // GDK_SCALE must be a whole integer from 1 to 16: "2" gives 2, while "2x" or "0" fall
        // through to Xft.dpi.
        if (end && *end == '\0' && v >= 1 && v <= 16) return double(v);
    }
    if (xft_dpi && *xft_dpi) {
        char* end = nullptr;
        double v = std::strtod(xft_dpi, &end);
        // end != xft_dpi means a number was read; trailing text is allowed, so "144" and "144 "
        // both give 1.5, while "abc" falls through to 1.
        if (end != xft_dpi && std::isfinite(v) && v > 0) return v / 96.0;
    }
    return 1.0;
}

std::shared_ptr<Screen> x11_screen() { return std::make_shared<X11Screen>(); }

}  // namespace velmar::platform
