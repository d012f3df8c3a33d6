// How the program sets up WebKit: web context, page scheme flags and view settings.
#include "shell/web_engine_setup.hpp"

#include "core/glib_handles.hpp"

namespace velmora {

// Builds the web context on its data manager, gives a page scheme its handler and security flags,
// and adjusts the settings of a single view. The scheme belongs to the context, so it should be
// registered before a view loads a page from it. The caller owns the returned context.
WebKitWebContext* new_web_context(const std::optional<std::filesystem::path>& data_dir,
                                  const std::optional<std::filesystem::path>& cache_dir) {
    // The context takes a reference of its own to the data manager.
    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    if (data_dir && cache_dir) {
        // Named strings, because the `c_str()` pointers must stay valid until `g_object_new` has
        // copied them.
        const auto data = (*data_dir / "webview").string();
        const auto cache = (*cache_dir / "webview").string();
        data_manager.reset(
            WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                     data.c_str(), "base-cache-directory", cache.c_str(), nullptr)));
    } else {
        data_manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, nullptr)));
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager.get());
    if (data_dir) {
        // WebKitGTK keeps cookies in memory unless given a file; a `data_dir` of /d yields
        // /d/webview/cookies.sqlite.
        const auto cookies = (*data_dir / "webview" / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    return context;
}

void register_page_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback serve,
                          gpointer data) {
    webkit_web_context_register_uri_scheme(context, scheme, serve, data, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

void apply_view_settings(WebKitWebView* view, bool mock_capture_devices) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // Stops `window.open` calls that no user gesture triggered.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Only ever switched on: false leaves the setting as it was.
    if (mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

}  // namespace velmora
