/*
 * Builds the "offer-files" message for the customer's copied files. Paths that are not regular
 * files are only counted as skipped. Each regular one is listed by name and size. The kept paths
 * become the ones a later "get" sends, unless any of them has an unreadable size or is larger than
 * kMaxSize.
 */
#include "files/files.hpp"

namespace velmar::files {

boost::asio::awaitable<void> send_json(const session::Channel& channel, const json::Value& value) {
    (void)channel->send_text(json::dump(value));
    co_return;
}

boost::asio::awaitable<void> offer(const session::Channel& file,
                                   const std::shared_ptr<OfferedFiles>& offered_files,
                                   const std::vector<std::filesystem::path>& paths) {
    std::vector<std::filesystem::path> kept;
    std::size_t skipped = 0;
    for (const auto& path : paths) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec))  // follows symbolic links
            kept.push_back(path);
        else
            ++skipped;
    }
    json::Value entries = json::Value::array();
    bool too_big = false, searching = true;
    for (const auto& path : kept) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        // One such file is enough: sizes of 10 B and 3 GiB set tooBig, list both entries, and
        // leave nothing for "get".
        if (searching && (ec || size > kMaxSize)) {
            too_big = true;
            searching = false;
        }
        const auto name = last_component(path);
        // A file whose size could not be read is listed with size 0.
        entries.push_back({{"name", name.empty() ? json::Value(nullptr) : json::Value(name)},
                           {"size", ec ? 0 : size}});
    }
    {
        std::lock_guard lock(offered_files->mutex);
        offered_files->paths = too_big ? std::vector<std::filesystem::path>{} : kept;
    }
    const json::Value message{{"t", "offer-files"},
                              {"files", std::move(entries)},
                              {"skipped", skipped},
                              {"tooBig", too_big}};
    co_await send_json(file, message);
}

}  // namespace velmar::files
