// The development build's page when Vite's dev server does not answer: instead of the engine's bare
// error page, a German hint that names the cause and how to start the server; the hint asks the
// server again every second and loads the page as soon as it answers. A normal build (our own
// scheme) keeps the engine's handling.
#include "shell/app_uri.hpp"
#include "shell/webkit_parts.hpp"

#include <string>

namespace velmora {

namespace {

std::string escaped(const char* text) {
    char* e = g_markup_escape_text(text ? text : "", -1);
    std::string out(e);
    g_free(e);
    return out;
}

// The hint's own script only asks its address again (the page is shown under it, so that is the dev
// server) and reloads the real page once any answer comes.
constexpr const char* kRetryScript = R"(
const retry = () =>
  fetch(location.href, { cache: 'no-store', signal: AbortSignal.timeout(2000) }).then(
    () => location.reload(),
    () => setTimeout(retry, 1000),
  );
setTimeout(retry, 1000);
)";

std::string hint_page(std::string_view origin, const char* cause) {
    const std::string server = escaped(std::string(origin).c_str());
    return "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\">"
           "<title>Entwicklungsserver nicht erreichbar</title>"
           "<style>body{font:15px/1.5 sans-serif;margin:3em auto;max-width:40em;padding:0 1em;color:#222}"
           "code{background:#eee;padding:.1em .3em;border-radius:3px}</style></head>"
           "<body data-testid=\"dev-server-hint\"><h1>Entwicklungsserver nicht erreichbar</h1>"
           "<p>Diese Entwicklungsversion lädt ihre Oberfläche von <code>" +
           server + "</code>, dort antwortet aber kein Server (" + escaped(cause) +
           ").</p>"
           "<p>Den Entwicklungsserver im Ordner <code>ui/</code> starten mit <code>npm run dev</code>.</p>"
           "<p>Die Seite lädt von selbst, sobald er antwortet.</p>"
           "<script>" +
           kRetryScript + "</script></body></html>";
}

// Failures that are no unanswered server: a load stopped or replaced, a navigation the view policy
// refused, content the view does not show.
bool is_server_failure(const GError* error) {
    if (!error) return false;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
    return error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_PLUGIN_ERROR;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    if (!uri || !is_app_uri(uri) || !is_server_failure(error)) return FALSE;
    const std::string page = hint_page(app_origin(), error->message);
    webkit_web_view_load_alternate_html(view, page.c_str(), uri, uri);
    return TRUE;
}

}  // namespace

void attach_dev_server_hint(WebKitWebView* view) {
    if (!app_origin().starts_with("http://")) return;
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
}

}  // namespace velmora
