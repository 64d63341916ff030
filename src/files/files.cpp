// The reader of the "file" channel.

#include "files/files.hpp"

#include "clip/clip.hpp"
#include "files/send.hpp"
#include "files/upload.hpp"
#include "util/runtime.hpp"

namespace velmar::files {

namespace asio = boost::asio;

namespace {

// Puts the batch on the pasteboard as a file list (on the blocking pool) and
// records the change count of that write, so the clipboard watcher does not
// offer the files back. A failed write changes nothing.
asio::awaitable<void> paste(const std::vector<std::filesystem::path>& paths,
                            const clip::ChangeCount& own_change_count) {
    auto write = [paths] { return clip::set_files(paths); };
    const auto count = co_await rt::spawn_blocking(std::move(write));
    if (count) own_change_count->store(*count);
}

}  // namespace

asio::awaitable<void> handle(session::Channel file, state::Shared shared,
                             std::shared_ptr<OfferedFiles> offered_files,
                             clip::ChangeCount own_change_count) {
    // Dropped when the task ends, which deletes an unfinished upload's file.
    Uploads uploads(inbox(), std::move(shared));
    while (auto event = co_await file->next_event()) {
        if (std::holds_alternative<session::channel_event::Close>(*event)) break;
        const auto* message = std::get_if<session::channel_event::Message>(&*event);
        if (!message) continue;
        std::optional<json::Value> answer;
        if (message->binary) {
            answer = uploads.chunk(message->data);
        } else {
            const auto doc = json::parse(message->data);
            if (!doc || !doc->value.is_object()) continue;
            const json::Value& m = doc->value;
            const auto t = m.find("t");
            if (t == m.end() || !t->is_string()) continue;
            const auto& type = t->get_ref<const std::string&>();
            if (type == "put") {
                answer = uploads.put(m);
            } else if (type == "put-end") {
                answer = uploads.put_end();
            } else if (type == "batch-start") {
                uploads.batch_start();
            } else if (type == "batch-end") {
                const auto flag = m.find("paste");
                const bool paste_flag = flag != m.end() && flag->is_boolean() && flag->get<bool>();
                const auto& batch = uploads.received_batch();
                if (paste_flag && !batch.empty()) co_await paste(batch, own_change_count);
                answer = json::Value{
                    {"t", "batch-done"}, {"count", batch.size()}, {"paste", paste_flag}};
            } else if (type == "get") {
                std::vector<std::filesystem::path> paths;
                {
                    std::lock_guard lock(offered_files->mutex);
                    paths = offered_files->paths;
                }
                // The reader goes on meanwhile; the operator asks again only
                // after "get-done".
                rt::spawn(send_offered(file, std::move(paths)));
            }
        }
        if (answer) co_await send_json(file, *answer);
    }
}

}  // namespace velmar::files
