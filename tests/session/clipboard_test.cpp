// The clipboard watcher on an in-memory pasteboard, with its findings
// recorded instead of sent.

#include "session/clipboard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "clip/clip.hpp"
#include "support/pasteboard_fake.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

namespace velmar::session {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::filesystem::path>;

// The in-memory pasteboard, with what a real one can do beyond it: text and
// files copied together. Counts the watcher's polls.
class Board final : public platform::Pasteboard {
  public:
    test::FakePasteboard fake;
    // Incremented on every change_count call; settle treats a rise as proof the watcher polled.
    std::atomic<int> polls{0};
    // Guards on_read and text_with_files against the test thread setting them while the watcher
    // reads.
    std::mutex mutex;
    // When set, read_text returns it in place of the fake's text, which gives a copy holding both
    // text and files.
    std::optional<std::string> text_with_files;

    std::uint32_t change_count() override {
        ++polls;
        return fake.change_count();
    }
    std::optional<std::uint32_t> write_text(const std::string& text) override {
        return fake.write_text(text);
    }
    std::optional<std::uint32_t> write_files(const Paths& paths) override {
        return fake.write_files(paths);
    }
    std::optional<std::string> read_text() override {
        std::lock_guard lock(mutex);
        // Runs under the mutex, after the watcher's poll and before the content is returned to it.
        if (on_read) on_read();
        return text_with_files ? text_with_files : fake.read_text();
    }
    std::optional<Paths> read_files() override {
        std::lock_guard lock(mutex);
        if (on_read) on_read();
        return fake.read_files();
    }
    // Runs during every content read.
    std::function<void()> on_read;
};

// A plain coroutine function, not a capturing lambda, so the mutex, vector and paths are
// parameters copied into the coroutine frame. Lambda captures could dangle once the lambda object
// is gone.
boost::asio::awaitable<void> record_offer(std::mutex* mutex, std::vector<Paths>* offers,
                                          Paths paths) {
    std::lock_guard lock(*mutex);
    offers->push_back(std::move(paths));
    co_return;
}

class ClipboardWatcher : public ::testing::Test {
  protected:
    // clip functions use board_ during the test; TearDown unsets it only after the watcher has
    // ended.
    void SetUp() override { clip::use_pasteboard(board_); }
    void TearDown() override {
        // Stop is set before waiting, so a started watcher can finish. Tests that never call start
        // leave done_ invalid and skip the wait.
        stop_->store(true);
        if (done_.valid()) {
            EXPECT_EQ(done_.wait_for(5s), std::future_status::ready);
        }
        clip::use_pasteboard(nullptr);
    }

    void start() {
        ClipboardOutlets outlets{
            [this](const std::string& message) -> Result<void> {
                std::lock_guard lock(mutex_);
                if (fail_sends_) return Error("Requested to send data that is too large");
                auto doc = json::parse(message);
                EXPECT_TRUE(doc);
                EXPECT_EQ(doc->value.size(), 2u);
                EXPECT_EQ(doc->value.value("t", ""), "clip");
                clips_.push_back(doc->value.value("text", ""));
                return success();
            },
            [this](Paths paths) { return record_offer(&mutex_, &offers_, std::move(paths)); }};
        // Polls every 5 ms on the runtime; use_future lets TearDown and EndsWhenStopIsSet wait for
        // the coroutine to return.
        done_ = boost::asio::co_spawn(runtime_.io(),
                                      watch_clipboard(std::move(outlets), own_, stop_, 5ms),
                                      boost::asio::use_future);
    }

    // Returns after the watcher has polled twice more (so it has seen
    // everything done before the call).
    void settle() {
        // Two more polls rather than one, because a poll already under way when seen was read may
        // have started before the caller's last change.
        const int seen = board_->polls.load();
        ASSERT_TRUE(test::eventually([&] { return board_->polls.load() >= seen + 2; }, 5s));
    }
    // Lets the watcher see the last copy, then copies a marker text and
    // waits until it is sent: everything copied before has been handled.
    void marker() {
        settle();
        // Relies on the watcher sending in order: once the marker is the last clip, everything
        // earlier has been sent or dropped. The marker is then popped so tests compare only their
        // own texts.
        board_->fake.copy(std::string("işaret"));
        ASSERT_TRUE(test::eventually([&] {
            std::lock_guard lock(mutex_);
            return !clips_.empty() && clips_.back() == "işaret";
        }));
        std::lock_guard lock(mutex_);
        clips_.pop_back();
    }
    std::vector<std::string> clips() {
        std::lock_guard lock(mutex_);
        return clips_;
    }
    std::vector<Paths> offers() {
        std::lock_guard lock(mutex_);
        return offers_;
    }

    test::TempHome home_;
    std::shared_ptr<Board> board_ = std::make_shared<Board>();
    // Tests store the count returned by clip::set here, as the input task does, for the watcher to
    // compare with.
    clip::ChangeCount own_ = std::make_shared<std::atomic<std::uint32_t>>(0);
    capture::Flag stop_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    bool fail_sends_ = false;
    std::vector<std::string> clips_;
    std::vector<Paths> offers_;
    // Last, so the runtime's threads are gone before what they touch.
    rt::Runtime runtime_{2, 2};
    std::future<void> done_;
};

TEST_F(ClipboardWatcher, SendsEachCopyAndNothingFromBeforeItStarted) {
    // Copied before start, this text must never be sent; later, the same text copied twice is sent
    // twice.
    board_->fake.copy(std::string("önceden"));
    start();
    settle();
    board_->fake.copy(std::string("Merhaba \"dünya\"\n"));
    marker();
    board_->fake.copy(std::string("aynı"));
    settle();
    board_->fake.copy(std::string("aynı"));  // the same text again is a new copy
    marker();
    EXPECT_EQ(clips(), (std::vector<std::string>{"Merhaba \"dünya\"\n", "aynı", "aynı"}));
    EXPECT_TRUE(offers().empty());
}

TEST_F(ClipboardWatcher, TextSizeLimits) {
    start();
    // The empty text and a text one byte over kMaxTextBytes are not sent; a text of exactly
    // kMaxTextBytes is.
    const std::string exact(clip::kMaxTextBytes, 'a');
    for (const std::string& text :
         {std::string(), std::string(clip::kMaxTextBytes + 1, 'b'), exact}) {
        board_->fake.copy(text);
        settle();
    }
    marker();
    ASSERT_EQ(clips().size(), 1u);
    EXPECT_TRUE(clips()[0] == exact);
}

TEST_F(ClipboardWatcher, OwnWritesAreNotSentBackButLaterCopiesAre) {
    start();
    settle();
    auto count = clip::set("operatörden");
    ASSERT_TRUE(count);
    own_->store(*count);
    settle();
    count = clip::set_files({"/tmp/a.txt"});
    ASSERT_TRUE(count);
    own_->store(*count);
    settle();
    board_->fake.copy(std::string("müşteriden"));
    marker();
    EXPECT_EQ(clips(), std::vector<std::string>{"müşteriden"});
    EXPECT_TRUE(offers().empty());
}

TEST_F(ClipboardWatcher, OwnWriteWhoseCountIsStoredDuringTheReadIsNotSentBack) {
    start();
    settle();
    // The input task stores the count a moment after the write returns: the
    // watcher may already have polled the new count by then.
    const auto count = clip::set("operatörden");
    ASSERT_TRUE(count);
    {
        std::lock_guard lock(board_->mutex);
        // The count is stored only when the watcher reads the content, after its poll already saw
        // the new count, yet the text must still not be sent.
        board_->on_read = [this, n = *count] { own_->store(n); };
    }
    settle();
    {
        std::lock_guard lock(board_->mutex);
        board_->on_read = nullptr;
    }
    marker();
    EXPECT_TRUE(clips().empty());
}

TEST_F(ClipboardWatcher, FilesCopiedWithTextAreOfferedAndTheTextNotSent) {
    start();
    settle();
    {
        std::lock_guard lock(board_->mutex);
        // With this set, the text read alongside the files must not be sent; only the files are
        // offered.
        board_->text_with_files = "dosya adları";
    }
    board_->fake.copy(Paths{"/tmp/rapor.pdf", "/tmp/klasör"});
    ASSERT_TRUE(test::eventually([&] { return offers().size() == 1; }));
    EXPECT_EQ(offers()[0], (Paths{"/tmp/rapor.pdf", "/tmp/klasör"}));
    settle();
    EXPECT_TRUE(clips().empty());
    // The log line carries the file count, 2 here.
    EXPECT_NE(home_.log_text().find("Müşteri panosunda 2 dosya; operatöre sunuldu"),
              std::string::npos);
}

TEST_F(ClipboardWatcher, AFailedSendSkipsThatTextAndWatchingGoesOn) {
    start();
    settle();
    {
        std::lock_guard lock(mutex_);
        fail_sends_ = true;
    }
    // The failure for this copy is logged, and the same copy is not retried on later polls, so the
    // message appears once.
    board_->fake.copy(std::string(300000, 'z'));
    ASSERT_TRUE(test::eventually([&] {
        return home_.log_text().find("Pano metni operatöre gönderilemedi (300000 bayt)") !=
               std::string::npos;
    }));
    settle();
    {
        std::lock_guard lock(mutex_);
        fail_sends_ = false;
    }
    marker();
    EXPECT_TRUE(clips().empty());
    const auto log = home_.log_text();
    EXPECT_EQ(log.find("gönderilemedi"), log.rfind("gönderilemedi"));  // logged once
}

TEST_F(ClipboardWatcher, EndsWhenStopIsSet) {
    start();
    settle();
    stop_->store(true);
    // Setting stop ends the coroutine, so the future becomes ready within 5 s.
    EXPECT_EQ(done_.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace velmar::session
