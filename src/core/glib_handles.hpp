// Owning handles for GLib and GObject values: one release template and an alias per type, each
// handle releasing its value with the matching unref/free when it goes out of scope. Header only;
// the folders that include it link GLib themselves.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace velmora {

template <auto Release>
struct GlibRelease {
    template <class T>
    void operator()(T* value) const {
        if (value) Release(value);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GlibRelease<&g_object_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, GlibRelease<&g_bytes_unref>>;
using GErrorPtr = std::unique_ptr<GError, GlibRelease<&g_error_free>>;
using GUriPtr = std::unique_ptr<GUri, GlibRelease<&g_uri_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, GlibRelease<&g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GlibRelease<&g_main_loop_unref>>;
using GSourcePtr = std::unique_ptr<GSource, GlibRelease<&g_source_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, GlibRelease<&g_variant_unref>>;

// A source attached to a context: destroyed (so its callback can no longer run) before the last
// reference goes.
inline void destroy_attached_source(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
}
using AttachedSourcePtr = std::unique_ptr<GSource, GlibRelease<&destroy_attached_source>>;

}  // namespace velmora
