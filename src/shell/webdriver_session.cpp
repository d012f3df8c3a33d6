// Automation sessions: the application info a driver sees and the views it creates.
#include "shell/webdriver_session_impl.hpp"

#include "shell/app_paths.hpp"
#include "shell/app_shell.hpp"

#include <string>

namespace velmora {

void WebDriverWindows::enable(WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The raw `this` goes to each session's handlers as `data`, so this object must outlive their
    // signals.
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
}

void WebDriverWindows::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kProductName);
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

WebKitWebView* WebDriverWindows::on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<WebDriverWindows*>(data);
    // The registry decides, not a counter: if `main` was closed while an extra window stayed open,
    // the next request makes `main` again.
    if (!self->windows_.find("main")) {
        ViewRecord* main = self->windows_.create(main_window_spec(), true);
        self->start_main_(main);
        return main->view;
    }
    WindowConfig config;
    // Counts up before use, so the first extra window is `webdriver-1`. Numbers of closed windows
    // are not reused; a repeated label would make `create` replace a record that is still open.
    config.label = "webdriver-" + std::to_string(++self->extra_windows_);
    // WebKit requires the view returned here to be marked as controlled by automation.
    ViewRecord* rec = self->windows_.create(config, true);
    self->windows_.load_page(rec, "/");
    return rec->view;
}

}  // namespace velmora
