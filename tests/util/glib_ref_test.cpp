/*
 * Tests the GLib ownership wrappers. Ref covers GObjects: sink takes a floating reference, share
 * takes a new one, the plain constructor adopts one already owned, and out lets a call fill one
 * in. Owned does the same for caps, errors and strings. Finalised hooks a weak reference onto an
 * object to count its finalisation, so a leak (count 0) can be told from the expected single
 * release. refs reads the raw reference count.
 */
#include "util/glib_ref.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "session/gst.hpp"

namespace velmar::glib {
namespace {

// Counts an object's finalisation, to tell a leak from a double release.
struct Finalised {
    int count = 0;
    // The weak-ref callback bumps count when the object finalises, so this Finalised must outlive
    // the object.
    void watch(gpointer object) {
        g_object_weak_ref(
            G_OBJECT(object),
            [](gpointer data, GObject*) { ++static_cast<Finalised*>(data)->count; }, this);
    }
};

int refs(gpointer object) { return int(G_OBJECT(object)->ref_count); }

TEST(GlibRef, SinkOwnsAFloatingObjectAndSharesAnOwnedOne) {
    // GStreamer must be initialised before element factories are used.
    session::gst_init_once();
    Finalised finalised;
    GstElement* raw = gst_element_factory_make("identity", nullptr);
    finalised.watch(raw);
    // A freshly made element starts with a floating reference.
    ASSERT_TRUE(g_object_is_floating(raw));
    {
        auto owner = Ref<GstElement>::sink(raw);
        EXPECT_FALSE(g_object_is_floating(raw));
        // Sinking a floating object converts that reference rather than adding one, so the count
        // stays 1.
        EXPECT_EQ(refs(raw), 1);
        // Not floating any more: sinking again takes a reference.
        auto second = Ref<GstElement>::sink(raw);
        EXPECT_EQ(refs(raw), 2);
        auto shared = Ref<GstElement>::share(raw);
        Ref<GstElement> copy = shared;
        // share and the copy each add one: 2 + 2 = 4.
        EXPECT_EQ(refs(raw), 4);
        // A move transfers the reference, leaving the source empty and the count unchanged.
        Ref<GstElement> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(refs(raw), 4);
        moved = owner;  // drops its own reference, takes one of owner's object
        EXPECT_EQ(refs(raw), 4);
        second.reset();
        // Reset drops one, from 4 to 3; the three left go at the end of the scope, and the single
        // finalisation then shows none was dropped twice.
        EXPECT_EQ(refs(raw), 3);
        EXPECT_EQ(finalised.count, 0);
    }
    EXPECT_EQ(finalised.count, 1);
}

TEST(GlibRef, AdoptsAndFillsTransferredReferences) {
    session::gst_init_once();
    Finalised finalised;
    auto bin = Ref<GstElement>::sink(gst_bin_new(nullptr));
    finalised.watch(bin.get());
    GstElement* child = gst_element_factory_make("identity", nullptr);
    // The bin takes over the child's floating reference, so the child stays at one reference.
    ASSERT_TRUE(gst_bin_add(GST_BIN(bin.get()), child));
    {
        // Object properties are handed over with a reference of their own.
        Ref<GstObject> parent;
        // out hands the wrapper's empty slot to g_object_get, which stores a new reference there:
        // the bin's second.
        g_object_get(child, "parent", parent.out(), nullptr);
        EXPECT_EQ(static_cast<gpointer>(parent.get()), static_cast<gpointer>(bin.get()));
        EXPECT_EQ(refs(bin.get()), 2);
        // gst_bin_get_by_name returns a new reference, which the constructor adopts, hence the
        // child's count of 2.
        Ref<GstElement> found(gst_bin_get_by_name(GST_BIN(bin.get()), GST_OBJECT_NAME(child)));
        EXPECT_EQ(found.get(), child);
        EXPECT_EQ(refs(child), 2);
        // release hands the reference back without dropping it, so it must be unreffed by hand to
        // bring the count back to 1.
        GstElement* given = found.release();
        EXPECT_FALSE(found);
        gst_object_unref(given);
    }
    EXPECT_EQ(refs(bin.get()), 1);
    EXPECT_EQ(refs(child), 1);
    bin.reset();
    EXPECT_EQ(finalised.count, 1);
}

TEST(GlibOwned, DropsWhatItHoldsOnceWhicheverWayItEnds) {
    session::gst_init_once();
    GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
    gst_caps_ref(caps);  // ours, to watch the count
    {
        Owned<GstCaps> owner(caps);
        // Owned takes over the reference it is given without adding one, so the count of 2 is the
        // test's own plus the one handed over.
        EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps), 2);
        Owned<GstCaps> moved = std::move(owner);
        EXPECT_FALSE(owner);
        EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps), 2);
    }
    // Only one of owner and moved drops the reference at the end of the scope, leaving the test's
    // own.
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps), 1);
    Owned<GstCaps> again(caps);
    // release returns the pointer and gives up ownership; the unref that follows balances the
    // test's own reference.
    EXPECT_EQ(again.release(), caps);
    gst_caps_unref(caps);

    Owned<GError> error;
    g_set_error_literal(error.out(), GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "first");
    ASSERT_TRUE(error);
    // out() drops a value still held before a call fills in the next one.
    g_set_error_literal(error.out(), GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "second");
    EXPECT_STREQ(error->message, "second");
    Owned<gchar> text(g_strdup("x"));
    // reset replaces the held string with the new one.
    text.reset(g_strdup("y"));
    EXPECT_STREQ(text.get(), "y");
}

}  // namespace
}  // namespace velmar::glib
