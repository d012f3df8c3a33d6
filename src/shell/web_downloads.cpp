// Downloads of the web context: a download runs only when a page of our origin handed out one of
// its own files (a blob: URL of our origin or a data: URL); it is saved under a fresh name in the
// user's download folder, never over an existing file.
#include "shell/app_uri.hpp"
#include "shell/download_file.hpp"
#include "shell/webkit_parts.hpp"

#include "core/automation.hpp"
#include "core/utf8.hpp"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora {

namespace {

struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// Cut so a data: URL never floods the log.
std::string loggable_uri(const char* uri) {
    constexpr std::size_t kShown = 80;
    const std::string_view text = uri ? uri : "";
    if (text.size() <= kShown) return std::string(text);
    return std::string(unicode::truncate_bytes_floor(text, kShown)) + "…";
}

// The file path behind the download's destination URI, or "" while it has none.
std::string destination_path(WebKitDownload* download) {
    const char* uri = webkit_download_get_destination(download);
    if (!uri) return {};
    GText path(g_filename_from_uri(uri, nullptr, nullptr));
    if (path) return path.get();
    return g_path_is_absolute(uri) ? uri : "";
}

std::filesystem::path current_download_folder() {
    return download_folder(test_override("VELMORA_TEST_DOWNLOAD_DIR"),
                           g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested_filename, gpointer) {
    auto reserved = reserve_download_file(current_download_folder(), suggested_filename ? suggested_filename : "");
    if (!reserved) {
        std::cout << "❌ Download nicht gespeichert: " << reserved.error() << "\n";
        webkit_download_cancel(download);
        return TRUE;
    }
    GText uri(g_filename_to_uri(reserved->c_str(), nullptr, nullptr));
    if (!uri) {
        std::cout << "❌ Download nicht gespeichert: kein Datei-URI für " << reserved->string() << "\n";
        std::error_code ignored;
        std::filesystem::remove(*reserved, ignored);
        webkit_download_cancel(download);
        return TRUE;
    }
    // The empty file made by the reservation is ours to replace; every other name stays untouched.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_finished(WebKitDownload* download, gpointer) {
    // "finished" also follows a failure; only a download that kept its file has landed.
    if (g_object_get_data(G_OBJECT(download), "velmora-failed")) return;
    const std::string path = destination_path(download);
    if (!path.empty()) std::cout << "📥 Download gespeichert: " << path << "\n";
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    g_object_set_data(G_OBJECT(download), "velmora-failed", GINT_TO_POINTER(1));
    const std::string path = destination_path(download);
    // The name was reserved for this download alone: a cut-off file under it helps nobody.
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    std::cout << "❌ Download fehlgeschlagen: " << (error ? error->message : "unbekannter Fehler") << "\n";
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    WebKitWebView* view = webkit_download_get_web_view(download);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    // Downloads that no page of ours started (other URLs, a program-wide download) never run.
    if (!uri || !is_own_download_source(uri) || !page || !is_app_uri(page)) {
        std::cout << "🚫 Download abgelehnt: " << loggable_uri(uri) << "\n";
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void attach_download_handling(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace velmora
