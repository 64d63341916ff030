#pragma once
// Owning handles for GLib objects and strings (the shared ones, by the names
// the console's code uses).

#include "util/glib_ref.hpp"

namespace velmar::console {

template <class T>
using GObjectPtr = glib::Ref<T>;
using GCharPtr = glib::Owned<gchar>;
using GErrorPtr = glib::Owned<GError>;

}  // namespace velmar::console
