#include "platform/pasteboard.hpp"

namespace velmar::platform {

Result<std::shared_ptr<Pasteboard>> open_x11_pasteboard() { return Error("X11 panosu henüz yok"); }

}  // namespace velmar::platform
