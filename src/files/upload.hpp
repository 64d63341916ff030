#pragma once
// The receiving side of the "file" channel: the upload in progress and the
// files saved since the last "batch-start". Each operation returns the
// answer to send, if any.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state.hpp"
#include "util/fd.hpp"
#include "util/json.hpp"

namespace velmar::files {

// The upload in progress. Its temporary file is closed and deleted when it
// is dropped, unless it has been moved into place: whatever ends an upload
// (an error, a replacing "put", the end of the channel) leaves no ".part".
struct Receiving {
    std::string id;
    std::string name;
    std::filesystem::path temp_path;
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    file::Fd file;

    Receiving(std::string id, std::string name, std::filesystem::path temp_path, std::uint64_t size,
              file::Fd file);
    ~Receiving();
    Receiving(const Receiving&) = delete;
    Receiving& operator=(const Receiving&) = delete;
};

class Uploads {
  public:
    // `folder`: the received-files folder; `shared`: where the notice of a
    // saved file goes.
    Uploads(std::filesystem::path folder, state::Shared shared);

    // "put": starts an upload (replacing the current one) or refuses it.
    std::optional<json::Value> put(const json::Value& message);
    // A binary message: the next bytes of the current upload.
    std::optional<json::Value> chunk(std::string_view bytes);
    // "put-end": stores the current upload or reports why not.
    std::optional<json::Value> put_end();
    void batch_start() { received_batch_.clear(); }

    const std::vector<std::filesystem::path>& received_batch() const { return received_batch_; }

  private:
    std::filesystem::path folder_;
    state::Shared shared_;
    std::optional<Receiving> current_;
    std::vector<std::filesystem::path> received_batch_;
};

}  // namespace velmar::files
