// The custom scheme velmora://app/ : every page, script and style of the UI comes from the
// embedded table, decoded natively (WebKit does not decode Content-Encoding on custom schemes);
// under /_blob/ the pieces of the bytes a command handed to the page by address, each served once.
#include "core/glib_handles.hpp"
#include "core/page_blobs.hpp"
#include "shell/app_uri.hpp"
#include "shell/ui_assets.hpp"
#include "shell/web_engine_setup.hpp"
#include "shell/webkit_parts.hpp"

namespace velmora {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    ServedAsset asset;
    // A piece of a page blob, whose bytes the stream reads where they are (no copy).
    std::optional<PageBlobPiece> blob;
    if (uri && is_app_uri(uri)) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        const std::string_view route = path && *path ? path : "/";
        if (route.starts_with(kPageBlobPrefix)) {
            if ((blob = page_blob_piece(route))) {
                asset.status = 200;
                asset.mime_type = blob->blob->mime_type;
            }
        } else {
            asset = serve_ui_path(route);
        }
    }
    if (asset.status != 200) {
        blob.reset();
        asset.status = 404;
        asset.mime_type = "text/plain; charset=utf-8";
        asset.body = "Nicht gefunden";
    }
    GBytesPtr bytes;
    if (blob) {
        auto* held = new std::shared_ptr<const PageBlob>(std::move(blob->blob));
        bytes.reset(g_bytes_new_with_free_func(
            (*held)->bytes.data() + blob->offset, blob->length,
            [](gpointer p) { delete static_cast<std::shared_ptr<const PageBlob>*>(p); }, held));
    } else {
        auto* body = new std::string(std::move(asset.body));
        // Stream and response take references of their own to what they are made of.
        bytes.reset(g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
    }
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(asset.status),
                                          asset.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), asset.mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_ui_scheme(WebKitWebContext* context) { register_page_scheme(context, kAppScheme, serve, nullptr); }

}  // namespace velmora
