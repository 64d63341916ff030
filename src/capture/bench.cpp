#include "capture/bench.hpp"

namespace velmar::capture {

Result<std::string> bench() { return Error("ekran yakalama henüz yok"); }

}  // namespace velmar::capture
