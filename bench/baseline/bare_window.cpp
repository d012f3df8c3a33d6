// The benchmarks' yardstick: a bare GTK 3 + WebKitGTK window showing one page with a textarea,
// started with the program's own web-engine environment, context and view settings (shared code
// in src/shell/web_engine_*), so a benchmark can report the program's figures as ratios to it.
// Not shipped and not installed. With VELMORA_AUTOMATION=1 it opens its window for WebDriver, as
// the program does, so the same harness drives both.
#include "shell/web_engine_env.hpp"
#include "shell/web_engine_setup.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace {

// The scheme part of kPageUri has to equal kScheme: main registers serve under this name, and the
// load in open_window reaches serve only through it.
constexpr const char* kScheme = "velmora-baseline";
constexpr const char* kPageUri = "velmora-baseline://page/";
constexpr std::string_view kPage =
    "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Baseline</title>"
    "<style>html,body{margin:0;height:100%;background:#1a1a1a;color:#e0e0e0;font-family:sans-serif}"
    "body{display:flex;flex-direction:column;justify-content:flex-end}"
    "textarea{margin:8px 12px;padding:8px;font-size:14px;resize:none;background:#1f1f1f;color:#e0e0e0;"
    "border:1px solid #3e3e42;border-radius:6px}</style></head>"
    "<body><textarea rows=\"3\" data-testid=\"chat-input\"></textarea></body></html>";

// Answers a request under the scheme with the same page, whatever path it asks for. The stream
// reads kPage in place and gets no free function, which works because the literal lives as long as
// the process.
void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(kPage.data(), static_cast<gssize>(kPage.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(kPage.size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response holds its own reference to the stream and the request one to the response, so
    // the local references are dropped here or they would leak once per load.
    g_object_unref(response);
    g_object_unref(stream);
}

// Both globals are set in main before the first window can open; open_window reads them because
// the automation callback arrives without user data.
WebKitWebContext* context = nullptr;
bool automation = false;

void on_window_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }
// A page that closes itself takes the window with it, and the window's destroy signal then ends
// the main loop, so both ways of closing lead to the same exit.
void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

WebKitWebView* open_window() {
    // Both properties can be set only at construction, hence g_object_new with a property list
    // instead of setters afterwards.
    WebKitWebView* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                     automation ? TRUE : FALSE, nullptr));
    velmora::apply_view_settings(view, automation);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Baseline");
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, kPageUri);
    return view;
}

// The session drives the view returned here, so a WebDriver run gets the same window, settings and
// page as a plain start.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return open_window(); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Baseline");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main() {
    // Runs before GTK is initialised and before a web context exists, so the environment is in
    // place when they start up.
    velmora::prepare_web_engine_environment();
    const char* flag = std::getenv("VELMORA_AUTOMATION");
    automation = flag && std::strcmp(flag, "1") == 0;
    if (!gtk_init_check(nullptr, nullptr)) return 1;

    const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / "velmora-baseline";
    const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / "velmora-baseline";
    context = velmora::new_web_context(data, cache);
    // The scheme must be known to the context before open_window loads kPageUri.
    velmora::register_page_scheme(context, kScheme, serve, nullptr);
    // Under automation no window opens at startup: the main loop waits for a driver to connect,
    // and its session asks for the window through create-web-view. Otherwise the window opens at
    // once.
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    } else {
        open_window();
    }
    gtk_main();
    return 0;
}
