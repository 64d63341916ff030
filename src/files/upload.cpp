#include "files/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "files/files.hpp"
#include "log/log.hpp"
#include "util/file.hpp"
#include "util/utf8.hpp"

namespace velmar::files {

namespace fs = std::filesystem;

namespace {

json::Value error(const std::string& id, const char* reason) {
    return {{"t", "error"}, {"id", id}, {"reason", reason}};
}

std::string text_or(const json::Value& message, const char* key, const char* fallback) {
    const auto it = message.find(key);
    if (it != message.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

// The declared size when it is a non-negative JSON integer (a fraction, a
// text, a negative or a number beyond 64 bits is not).
std::optional<std::uint64_t> declared_size(const json::Value& message) {
    const auto it = message.find("size");
    if (it == message.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// True when `path` names an entry directly inside `folder`: the one place
// an upload's bytes may go.
bool directly_inside(const fs::path& folder, const fs::path& path) {
    const std::string name = path.filename().string();
    return path.parent_path() == folder && !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

// Creates the temporary file, empty. Whatever was left under the name is
// removed first rather than opened: a leftover link (symbolic or hard)
// would otherwise lead the upload's bytes out of the folder.
file::Fd create_part(const fs::path& path) {
    ::unlink(path.c_str());
    file::Fd fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return file::Fd();
    return fd;
}

}  // namespace

Receiving::Receiving(std::string id, std::string name, fs::path temp_path, std::uint64_t size,
                     file::Fd file)
    : id(std::move(id)),
      name(std::move(name)),
      temp_path(std::move(temp_path)),
      size(size),
      file(std::move(file)) {}

Receiving::~Receiving() {
    if (!temp_path.empty()) ::unlink(temp_path.c_str());
}

Uploads::Uploads(fs::path folder, state::Shared shared)
    : folder_(std::move(folder)), shared_(std::move(shared)) {}

std::optional<json::Value> Uploads::put(const json::Value& message) {
    const std::string id = text_or(message, "id", "");
    const auto size = declared_size(message);
    if (!size || *size > kMaxSize) return error(id, "too_big");
    std::string name = sanitize(text_or(message, "name", "dosya"));

    std::error_code ignored;
    fs::create_directories(folder_, ignored);
    fs::path temp_path = folder_ / part_name(name, id);
    if (!directly_inside(folder_, temp_path)) return error(id, "write");
    file::Fd fd = create_part(temp_path);
    if (!fd.valid()) return error(id, "write");

    // The upload this one replaces ends without an answer; when both use the
    // same temporary name, the file now belongs to the new one.
    if (current_ && current_->temp_path == temp_path) current_->temp_path.clear();
    current_.reset();
    current_.emplace(id, std::move(name), std::move(temp_path), *size, std::move(fd));
    return std::nullopt;
}

std::optional<json::Value> Uploads::chunk(std::string_view bytes) {
    if (!current_) return std::nullopt;
    current_->written += bytes.size();
    if (current_->written > current_->size || !file::write_all(current_->file.get(), bytes)) {
        const std::string id = current_->id;
        current_.reset();
        return error(id, "write");
    }
    return std::nullopt;
}

std::optional<json::Value> Uploads::put_end() {
    if (!current_) return std::nullopt;
    Receiving& upload = *current_;
    const std::string id = upload.id;
    const bool closed = upload.file.release_close() == 0;
    if (upload.written != upload.size) {
        current_.reset();
        return error(id, "incomplete");
    }
    const fs::path final_path = unique(folder_, upload.name);
    if (!closed || !directly_inside(folder_, final_path) ||
        std::rename(upload.temp_path.c_str(), final_path.c_str()) != 0) {
        current_.reset();
        return error(id, "write");
    }
    upload.temp_path.clear();  // moved into place: nothing to delete
    const std::string name = upload.name;
    const std::uint64_t size = upload.size;
    current_.reset();

    const std::string final_name = utf8::lenient(final_path.filename().string());
    log::write("Dosya alındı: " + name + " (" + std::to_string(size) + " bayt) -> " +
               utf8::lenient(final_path.string()));
    shared_.update([&](state::View& view) {
        view.notice = "Dosya alındı: " + final_name + " (İndirilenler › Velmar)";
    });
    received_batch_.push_back(final_path);
    return json::Value{{"t", "saved"}, {"id", id}, {"name", final_name}};
}

}  // namespace velmar::files
