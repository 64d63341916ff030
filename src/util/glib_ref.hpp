#pragma once
// Owning handles for GLib and GStreamer references, so that no path through
// a function has to remember an unref.
//
//   Ref<T>    a counted reference to a GObject (GstObjects included: their
//             own ref functions only add tracing). Copies take a reference.
//   Owned<T>  the sole owner of any other value: strings, errors, bytes,
//             caps, buffers, promises, ... Each type is released by its
//             `drop` overload below.
//
// Both have out(): the address for an out-parameter that hands a reference
// over (g_object_get of an object, GError**, gst_structure_get), usable in
// variadic calls too. Only GLib's own header is needed here: GStreamer types
// are declared here and released in session/gst_ref.cpp, in the module that
// links GStreamer.

#include <glib-object.h>

#include <cstddef>
#include <utility>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstCaps GstCaps;
typedef struct _GstIterator GstIterator;
typedef struct _GstPromise GstPromise;
typedef struct _GstSample GstSample;
typedef struct _GstWebRTCSessionDescription GstWebRTCSessionDescription;

namespace velmar::glib {

// How Owned<T> releases each type it may hold.
inline void drop(gchar* p) noexcept { g_free(p); }
inline void drop(GError* p) noexcept { g_error_free(p); }
inline void drop(GBytes* p) noexcept { g_bytes_unref(p); }
inline void drop(GVariant* p) noexcept { g_variant_unref(p); }
void drop(GstBuffer* p) noexcept;
void drop(GstCaps* p) noexcept;
void drop(GstIterator* p) noexcept;
void drop(GstPromise* p) noexcept;
void drop(GstSample* p) noexcept;
void drop(GstWebRTCSessionDescription* p) noexcept;

template <class T>
class Owned {
  public:
    Owned() noexcept = default;
    Owned(std::nullptr_t) noexcept {}
    // Takes over `owned` (a "transfer full" value).
    explicit Owned(T* owned) noexcept : p_(owned) {}
    Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void reset(T* owned = nullptr) noexcept {
        if (T* old = std::exchange(p_, owned)) drop(old);
    }
    // Gives the value up, to a call that takes it over.
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    // Drops what is held and lets a call fill in a value it hands over.
    T** out() noexcept {
        reset();
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

template <class T>
class Ref {
  public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    // Takes over a reference the caller owns (a "transfer full" result).
    explicit Ref(T* owned) noexcept : p_(owned) {}
    // Owns a floating reference (a newly made element, say), or takes a new
    // reference when it is not floating.
    static Ref sink(T* object) {
        return Ref(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
    }
    // Takes a new reference to an object someone else owns ("transfer none").
    static Ref share(T* object) {
        return Ref(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
    }

    Ref(const Ref& other) : Ref(share(other.p_)) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { reset(); }

    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void reset(T* owned = nullptr) noexcept {
        if (T* old = std::exchange(p_, owned)) g_object_unref(old);
    }
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    T** out() noexcept {
        reset();
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

}  // namespace velmar::glib
