// The "file" data channel: what the operator sends, through the real file
// task, into a received-files folder of this process's own. The input is a
// list of records [kind][length, 2 bytes little-endian][bytes]: kind 0 is a
// text message, 1 a binary message, 2 an event other than a message, 3 the
// channel's close. After each input the folder must hold exactly the files
// the task answered "saved" for, as plain files, and nothing may have been
// written anywhere else.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "check.hpp"
#include "clip/clip.hpp"
#include "files/files.hpp"
#include "state/state.hpp"
#include "support/channel_fake.hpp"
#include "support/pasteboard_fake.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

using namespace velmar;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOfferedContent = "offered file content\n";

// The folders of this process: `profile` is USERPROFILE, whose
// "Downloads/Velmar" is the received-files folder; the log goes under `home`;
// `offered` holds the file a "get" sends.
struct Place {
    fs::path root;
    fs::path profile;
    fs::path downloads;
    fs::path inbox;
    fs::path home;
    fs::path offered;

    Place() {
        std::string pattern = (fs::temp_directory_path() / "velmar-fuzz-file.XXXXXX").string();
        VELMAR_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        profile = root / "profile";
        downloads = profile / "Downloads";
        inbox = downloads / "Velmar";
        home = root / "home";
        offered = root / "offered";
        fs::create_directories(inbox);
        fs::create_directories(home);
        fs::create_directories(offered);
        std::ofstream(offered / "a.txt") << kOfferedContent;
        ::setenv("USERPROFILE", profile.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        VELMAR_FUZZ_CHECK(files::inbox() == inbox);
    }
    ~Place() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

struct Process {
    Place place;
    rt::Runtime runtime{1, 1};
    state::Shared shared = state::Shared::create("123456", false, false, "", "");
    std::shared_ptr<files::OfferedFiles> offered = std::make_shared<files::OfferedFiles>();
    clip::ChangeCount own = std::make_shared<std::atomic<std::uint32_t>>(0);

    Process() {
        clip::use_pasteboard(std::make_shared<test::FakePasteboard>());
        offered->paths = {place.offered / "a.txt", place.offered / "missing"};
    }
};

Process& process() {
    static Process p;
    return p;
}

// The names of the entries of `dir`. Read with getdents64 into a buffer on
// the stack: opendir's heap buffer, under the sanitizer's allocator, made the
// folder checks the larger part of each run.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> out;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    VELMAR_FUZZ_CHECK(fd >= 0);
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        VELMAR_FUZZ_CHECK(n >= 0);
        if (n == 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") out.emplace(name);
            at += entry->d_reclen;
        }
    }
    ::close(fd);
    return out;
}

boost::asio::awaitable<void> nothing() { co_return; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Process& p = process();
    auto channel = std::make_shared<test::FakeChannel>();
    for (std::size_t at = 0; at + 3 <= size;) {
        const std::uint8_t kind = data[at] % 4;
        std::size_t length = data[at + 1] | (std::size_t(data[at + 2]) << 8);
        at += 3;
        length = std::min(length, size - at);
        std::string bytes(reinterpret_cast<const char*>(data) + at, length);
        at += length;
        switch (kind) {
            case 0:
                channel->deliver_text(std::move(bytes));
                break;
            case 1:
                channel->deliver_binary(std::move(bytes));
                break;
            case 2:
                channel->deliver(session::channel_event::Open{});
                break;
            default:
                channel->deliver(session::channel_event::Close{});
                break;
        }
    }
    channel->end_events();
    p.runtime.block_on(files::handle(channel, p.shared, p.offered, p.own));
    // Whatever a "get" spawned has run by now; this waits behind it.
    p.runtime.block_on(nothing());

    // Every answer is one the protocol has; "saved" names one file, directly
    // in the folder.
    std::set<std::string> saved;
    while (auto sent = channel->next_sent(std::chrono::milliseconds(0))) {
        if (sent->binary) continue;
        const auto doc = json::parse(sent->data);
        VELMAR_FUZZ_CHECK(doc && doc->value.is_object() && doc->value.contains("t"));
        const json::Value& m = doc->value;
        const std::string t = m.at("t").get<std::string>();
        if (t == "saved") {
            const std::string name = m.at("name").get<std::string>();
            VELMAR_FUZZ_CHECK(!name.empty() && name != "." && name != ".." &&
                              name.find('/') == std::string::npos);
            VELMAR_FUZZ_CHECK(saved.insert(name).second);
        } else if (t == "error") {
            const std::string reason = m.at("reason").get<std::string>();
            VELMAR_FUZZ_CHECK(reason == "too_big" || reason == "write" || reason == "incomplete" ||
                              reason == "read");
            VELMAR_FUZZ_CHECK(m.at("id").is_string());
        } else {
            VELMAR_FUZZ_CHECK(t == "batch-done" || t == "send" || t == "send-end" ||
                              t == "get-done");
        }
    }

    // Nothing beside the folder, nothing left over in it (an unfinished
    // upload's temporary file is gone with the task), no links.
    const Place& place = p.place;
    VELMAR_FUZZ_CHECK(entries(place.root) == (std::set<std::string>{"home", "offered", "profile"}));
    VELMAR_FUZZ_CHECK(entries(place.profile) == std::set<std::string>{"Downloads"});
    VELMAR_FUZZ_CHECK(entries(place.downloads) == std::set<std::string>{"Velmar"});
    VELMAR_FUZZ_CHECK(entries(place.offered) == std::set<std::string>{"a.txt"});
    VELMAR_FUZZ_CHECK(fs::file_size(place.offered / "a.txt") == kOfferedContent.size());
    VELMAR_FUZZ_CHECK(entries(place.inbox) == saved);
    for (const auto& name : saved) {
        struct stat st;
        const fs::path path = place.inbox / name;
        VELMAR_FUZZ_CHECK(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                          st.st_nlink == 1);
        fs::remove(path);
    }
    return 0;
}
