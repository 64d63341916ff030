// The X11 pasteboard against a real X server (Xvfb) and xclip, the usual
// command-line clipboard tool, on the other side.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/file_uri.hpp"
#include "platform/pasteboard.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"
#include "util/file.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <poll.h>

namespace velmar::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Deleter for DisplayHandle, so the connection is closed on every early return in raw_convert.
struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<Display, CloseDisplay>;

// Waits up to 5 s for an event of `type` on `w`.
bool next_event(Display* d, Window w, int type, XEvent& event) {
    // Polls with XCheckTypedWindowEvent instead of blocking, so a missing event ends in false at
    // the deadline rather than hanging the test. Events of other types stay queued for later
    // calls.
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end) {
        if (XCheckTypedWindowEvent(d, w, type, &event)) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// A null name gives an empty string, and the text is copied before XFree releases it.
std::string atom_name(Display* d, Atom a) {
    char* name = XGetAtomName(d, a);
    std::string out = name ? name : "";
    XFree(name);
    return out;
}

// What a bare X client sees when it asks the clipboard for `target`: the
// type of the first answer (INCR for a large one) and the bytes in total.
struct RawAnswer {
    std::string first_type;
    std::string data;
};
// Gives nullopt when the display cannot be opened, when no SelectionNotify arrives in 5 s, when
// the owner refuses (property None) or when an INCR piece is late.
std::optional<RawAnswer> raw_convert(const std::string& display, const char* target) {
    DisplayHandle dh(XOpenDisplay(display.c_str()));
    if (!dh) return std::nullopt;
    Display* d = dh.get();
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // The mask is set before the request, since the PropertyNotify events that pace INCR pieces
    // are delivered only with it.
    XSelectInput(d, w, PropertyChangeMask);
    const Atom prop = XInternAtom(d, "RAW", False), incr = XInternAtom(d, "INCR", False);
    XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, target, False), prop, w,
                      CurrentTime);
    XEvent event;
    if (!next_event(d, w, SelectionNotify, event) || event.xselection.property == None)
        return std::nullopt;
    // The owner's writing of its answer came before its notice: not a piece.
    while (XCheckTypedWindowEvent(d, w, PropertyNotify, &event)) {
    }
    // Reads up to 1 << 20 long units and deletes the property in the same call; that deletion is
    // what asks an INCR owner for its next piece. Only format-8 data is kept, so an INCR header
    // adds no bytes.
    auto take = [&](Atom& type) {
        unsigned char* data = nullptr;
        int format = 0;
        unsigned long n = 0, after = 0;
        XGetWindowProperty(d, w, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                           &after, &data);
        std::string bytes(reinterpret_cast<char*>(data), format == 8 ? n : 0);
        XFree(data);
        return bytes;
    };
    Atom type = None;
    RawAnswer answer{"", take(type)};
    answer.first_type = atom_name(d, type);
    // A plain answer is complete after one read. For INCR, the header's bytes are dropped and the
    // pieces are appended in order.
    if (type != incr) return answer;
    answer.data.clear();
    for (;;) {
        do {
            if (!next_event(d, w, PropertyNotify, event)) return std::nullopt;
        } while (event.xproperty.state != PropertyNewValue || event.xproperty.atom != prop);
        const std::string piece = take(type);
        // A zero-length piece ends the INCR transfer and returns the joined data.
        if (piece.empty()) return answer;
        answer.data += piece;
    }
}

// An owner written for these tests. Silent: never answers. Otherwise it
// answers every request, TARGETS included, with its text as UTF8_STRING
// through INCR under an empty header.
class OddOwner {
  public:
    // Ownership is taken and synced before the serving thread starts. After that, the connection
    // is used only from that thread.
    OddOwner(const std::string& display, bool silent, std::string text)
        : silent_(silent), text_(std::move(text)), display_(XOpenDisplay(display.c_str())) {
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), window_, CurrentTime);
        XSync(d, False);
        thread_ = std::thread([this] { serve(); });
    }
    // Setting stop_ ends serve's loop within one 2 ms sleep, so join does not hang. The
    // DisplayHandle member then closes the connection, which ends the ownership.
    ~OddOwner() {
        stop_ = true;
        thread_.join();
    }

  private:
    // Serves one transfer at a time: each SelectionRequest resets requestor, property, sent and
    // done, dropping any transfer in progress.
    void serve() {
        Display* d = display_.get();
        const Atom incr = XInternAtom(d, "INCR", False),
                   utf8 = XInternAtom(d, "UTF8_STRING", False);
        Window requestor = None;
        Atom property = None;
        std::size_t sent = 0;
        bool done = false;
        while (!stop_) {
            // A silent owner never reads its queue, so requests go unanswered and the requestor
            // has to give up on its own limit.
            if (silent_ || XPending(d) == 0) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) {
                const auto& r = e.xselectionrequest;
                requestor = r.requestor;
                property = r.property;
                sent = 0;
                done = false;
                XSelectInput(d, requestor, PropertyChangeMask);
                // The INCR header holds zero items instead of a size. The notice follows at once,
                // and each later deletion of the property by the requestor triggers the next
                // piece.
                XChangeProperty(d, requestor, property, incr, 32, PropModeReplace, nullptr, 0);
                XEvent reply{};
                // Fields in XSelectionEvent order: type, serial, send_event, display, requestor,
                // selection, target, property, time. The requested target is echoed back even
                // though the data is UTF8_STRING.
                reply.xselection = {SelectionNotify, 0,        True,       d,     r.requestor,
                                    r.selection,     r.target, r.property, r.time};
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
            } else if (e.type == PropertyNotify && e.xproperty.window == requestor &&
                       e.xproperty.atom == property && e.xproperty.state == PropertyDelete &&
                       !done) {
                // Pieces are at most 100000 bytes. The 250001-byte text goes out as 100000, 100000
                // and 50001 bytes, then an empty piece that sets done and stops further writes.
                const std::size_t n = std::min<std::size_t>(100000, text_.size() - sent);
                XChangeProperty(d, requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text_.data() + sent),
                                static_cast<int>(n));
                XFlush(d);
                sent += n;
                done = n == 0;
            }
        }
    }

    bool silent_;
    std::string text_;
    DisplayHandle display_;
    Window window_ = None;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class X11PasteboardTest : public ::testing::Test {
  protected:
    // Big requests limited to 1 MiB make xclip send a 1,000,000-byte text
    // through INCR too (its pieces are a quarter of the limit).
    static void SetUpTestSuite() {
        // Created once and shared by every test in the suite. SetUp checks whether the server
        // actually started.
        server = new test::Xvfb({"-maxbigreqsize", "1"});
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        // The check comes before any use of server or DISPLAY, so a machine without the tools
        // reports skips, not failures.
        if (!test::Xvfb::installed() || ::access("/usr/bin/xclip", X_OK) != 0)
            GTEST_SKIP() << "Xvfb or xclip is not installed";
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        // The old DISPLAY is kept for TearDown, and the test server's display is exported so the
        // xclip child processes connect to it.
        if (const char* d = std::getenv("DISPLAY")) old_display_ = d;
        ::setenv("DISPLAY", server->display().c_str(), 1);
        // The 500 ms reply limit is what SilentOwnerTimesOut measures against. The 10 s transfer
        // limit leaves room for the 1,000,000-byte INCR exchanges.
        auto opened = open_x11_pasteboard({.reply = 500ms, .transfer = 10s, .confirm = 3s});
        ASSERT_TRUE(opened) << opened.error().text();
        board_ = std::move(opened.value());
        std::string tmpl = (fs::temp_directory_path() / "velmar-clip-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer it is given, so a writable copy of the
        // template is passed.
        dir_ = ::mkdtemp(tmpl.data());
    }
    void TearDown() override {
        // The xclip owners and the pasteboard are released before DISPLAY is restored and the
        // files are removed.
        owners_.clear();
        board_.reset();
        if (old_display_)
            ::setenv("DISPLAY", old_display_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // xclip takes the clipboard with `content` as `target` (and serves it
    // until the test ends); returns once our change count has moved.
    void xclip_copy(const std::string& target, const std::string& content) {
        // Each copy gets its own input file, numbered by the owner count, so a file an earlier
        // xclip still serves is not overwritten.
        const auto file = dir_ / ("in-" + std::to_string(owners_.size()));
        ASSERT_TRUE(file::write(file, content));
        // The count is read before xclip starts. Waiting for it to move shows the pasteboard saw
        // the new owner before the test reads.
        const auto before = board_->change_count();
        owners_.push_back(std::make_unique<test::Process>(std::vector<std::string>{
            "xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()}));
        ASSERT_TRUE(test::eventually([&] { return board_->change_count() != before; }, 5s))
            << "xclip did not take the clipboard";
    }

    // What xclip reads from the clipboard as `target`.
    std::string xclip_paste(const std::string& target) {
        const auto out = dir_ / "out";
        // Goes through sh only to redirect stdout into a file. The target sits in single quotes,
        // which holds for every target used here since none contains a quote.
        test::Process p(
            {"/bin/sh", "-c",
             "exec xclip -o -selection clipboard -t '" + target + "' > '" + out.string() + "'"});
        EXPECT_EQ(p.wait(10s), 0) << p.stderr_text();
        // A missing output file reads as "<nothing>", so it fails the comparison instead of
        // matching an empty expectation.
        return file::read(out).value_or("<nothing>");
    }

    // Exactly 1,000,000 bytes of valid UTF-8.
    static std::string big_text() {
        // Whole lines are added while they fit, then ASCII 'x' pads to the exact size, so no
        // multi-byte character is split at the end.
        const std::string line = "Günaydın ğüşöç İı 0123456789\n";
        std::string text;
        while (text.size() + line.size() <= 1'000'000) text += line;
        text.resize(1'000'000, 'x');
        return text;
    }

    static test::Xvfb* server;
    std::shared_ptr<Pasteboard> board_;
    std::vector<std::unique_ptr<test::Process>> owners_;
    fs::path dir_;
    std::optional<std::string> old_display_;
};

test::Xvfb* X11PasteboardTest::server = nullptr;

TEST_F(X11PasteboardTest, TextBothWays) {
    const std::string ours = "Merhaba: çğıİöşü";
    ASSERT_TRUE(board_->write_text(ours));
    // The same UTF-8 text must come back under both UTF-8 target names.
    EXPECT_EQ(xclip_paste("UTF8_STRING"), ours);
    EXPECT_EQ(xclip_paste("text/plain;charset=utf-8"), ours);
    // Latin-1, "?" beyond it.
    EXPECT_EQ(xclip_paste("STRING"), "Merhaba: \xe7???\xf6?\xfc");

    xclip_copy("UTF8_STRING", "Günaydın");
    EXPECT_EQ(board_->read_text(), "Günaydın");
    // Plain text must not be taken for a file list.
    EXPECT_EQ(board_->read_files(), std::nullopt);
}

TEST_F(X11PasteboardTest, MillionByteTextThroughIncrBothWays) {
    std::string text = big_text();
    ASSERT_EQ(text.size(), 1'000'000u);
    ASSERT_TRUE(board_->write_text(text));
    auto raw = raw_convert(server->display(), "UTF8_STRING");
    ASSERT_TRUE(raw);
    // The answer has to start with INCR, because the suite's -maxbigreqsize 1 keeps a
    // 1,000,000-byte answer from going in a single request.
    EXPECT_EQ(raw->first_type, "INCR");
    // EXPECT_TRUE on == keeps a failure from printing two megabyte strings.
    EXPECT_TRUE(raw->data == text);
    const auto pasted = xclip_paste("UTF8_STRING");
    EXPECT_EQ(pasted.size(), text.size());
    EXPECT_TRUE(pasted == text);

    // Keeping the size the same keeps xclip on its INCR path, and the changed start makes a stale
    // read of the earlier text fail.
    text.replace(0, 10, "Selamlar, ");  // another text of the same size
    xclip_copy("UTF8_STRING", text);
    raw = raw_convert(server->display(), "UTF8_STRING");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->first_type, "INCR");
    const auto read = board_->read_text();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), text.size());
    EXPECT_TRUE(*read == text);
}

TEST_F(X11PasteboardTest, OwnWritesReturnTheirCountAndForeignCopiesMoveIt) {
    const auto text_count = board_->write_text("bizden");
    ASSERT_TRUE(text_count);
    // A write returns the count observed right after it, so a caller can store that count to
    // recognise its own change later.
    EXPECT_EQ(*text_count, board_->change_count());
    EXPECT_EQ(board_->read_text(), "bizden");  // read back from our own owner thread

    const auto files_count = board_->write_files({dir_});
    ASSERT_TRUE(files_count);
    // Two own writes in a row move the count by exactly one.
    EXPECT_EQ(*files_count, *text_count + 1);
    EXPECT_EQ(*files_count, board_->change_count());

    xclip_copy("UTF8_STRING", "yabancı");  // waits for the count to move
    // A foreign owner moves it by exactly one more.
    EXPECT_EQ(board_->change_count(), *files_count + 1);
    EXPECT_EQ(board_->read_text(), "yabancı");
}

TEST_F(X11PasteboardTest, CopiedFilesAndFoldersReadBackAsPaths) {
    // The names hold a space, non-ASCII letters, '#' and '%', and the expected URIs are written
    // out by hand to pin the escaping.
    const fs::path file = dir_ / "rapor ğ#%.txt", folder = dir_ / "klasör";
    ASSERT_TRUE(file::write(file, "x"));
    fs::create_directory(folder);
    const std::string uri_file = "file://" + dir_.string() + "/rapor%20%C4%9F%23%25.txt";
    const std::string uri_folder = "file://" + dir_.string() + "/klas%C3%B6r";
    const std::vector<fs::path> both = {file, folder};

    struct Case {
        const char* target;
        std::string content;
    };
    // Both formats carry the same two paths; the uri-list case adds a comment line that must be
    // ignored.
    const Case cases[] = {
        {"text/uri-list", "# copied\r\n" + uri_file + "\r\n" + uri_folder + "\r\n"},
        {"x-special/gnome-copied-files", "copy\n" + uri_file + "\n" + uri_folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        xclip_copy(c.target, c.content);
        EXPECT_EQ(board_->read_files(), both);
    }

    // Our own file list, as other programs see it.
    ASSERT_TRUE(board_->write_files(both));
    EXPECT_EQ(xclip_paste("text/uri-list"), uri_file + "\r\n" + uri_folder + "\r\n");
    EXPECT_EQ(xclip_paste("x-special/gnome-copied-files"), "copy\n" + uri_file + "\n" + uri_folder);
    // Read as UTF8_STRING, a file list is plain paths joined by LF with no trailing newline.
    EXPECT_EQ(xclip_paste("UTF8_STRING"), file.string() + "\n" + folder.string());
    EXPECT_EQ(board_->read_files(), both);
}

TEST_F(X11PasteboardTest, LinksPathsAsTextAndImagesAreNotFiles) {
    xclip_copy("text/uri-list", "https://example.com/a?b=1\r\n");
    // A non-file URI in a uri-list gives no files but is still readable as text.
    EXPECT_EQ(board_->read_files(), std::nullopt);
    EXPECT_EQ(board_->read_text(), "https://example.com/a?b=1");

    xclip_copy("text/uri-list", "file:///tmp/a\r\nhttps://example.com/\r\n");
    // One non-file entry rejects the whole list.
    EXPECT_EQ(board_->read_files(), std::nullopt);

    xclip_copy("UTF8_STRING", "file:///etc/hosts");
    // A file URI copied as plain text stays text.
    EXPECT_EQ(board_->read_files(), std::nullopt);
    EXPECT_EQ(board_->read_text(), "file:///etc/hosts");

    // An image alone is neither (xclip answers every target with it).
    xclip_copy("image/png", "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(board_->read_text(), std::nullopt);
    EXPECT_EQ(board_->read_files(), std::nullopt);
}

TEST_F(X11PasteboardTest, OwnerAnsweringEverythingWithOneTypeThroughEmptyIncrHeader) {
    // 250000 ASCII bytes plus one two-byte letter, so the text ends inside the last INCR piece.
    // The owner answers TARGETS with this text too.
    const std::string text = std::string(250000, 'a') + "ğ";
    const auto before = board_->change_count();
    OddOwner owner(server->display(), false, text);
    // Waiting for the count shows the pasteboard noticed the new owner before it is read.
    ASSERT_TRUE(test::eventually([&] { return board_->change_count() != before; }, 5s));
    EXPECT_EQ(board_->read_text(), text);
    EXPECT_EQ(board_->read_files(), std::nullopt);
}

TEST_F(X11PasteboardTest, SilentOwnerTimesOut) {
    const auto before = board_->change_count();
    {
        OddOwner owner(server->display(), true, "");
        ASSERT_TRUE(test::eventually([&] { return board_->change_count() != before; }, 5s));
        const auto start = Clock::now();
        EXPECT_EQ(board_->read_text(), std::nullopt);
        EXPECT_EQ(board_->read_files(), std::nullopt);
        // Two reads, each stopped after the 500 ms limit.
        EXPECT_LT(Clock::now() - start, 3s);
    }
    // Its going away counts too; the next owner is read as usual.
    ASSERT_TRUE(test::eventually([&] { return board_->change_count() == before + 2; }, 5s));
    xclip_copy("UTF8_STRING", "sonra");
    EXPECT_EQ(board_->read_text(), "sonra");
}

}  // namespace
}  // namespace velmar::platform
