// Owning handles for the GLib and GObject values of the update client: each releases its value with
// the matching unref/free when it goes out of scope.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace velmora {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GUriUnref {
    void operator()(GUri* uri) const {
        if (uri) g_uri_unref(uri);
    }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

struct GSourceDestroy {
    void operator()(GSource* source) const {
        if (source) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

}  // namespace velmora
