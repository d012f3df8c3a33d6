// WebDriverWindows: the windows a WebDriver session asks for (automation mode only). The
// driver's first window is the main window, started as without a driver; later ones are extra
// windows on our start page. Private to src/shell.
#pragma once

#include "shell/window_registry_impl.hpp"

#include <functional>

namespace velmora {

class WebDriverWindows {
public:
    // `start_main` loads the main window's page and runs the start-up that follows it.
    WebDriverWindows(WindowRegistry& windows, std::function<void(ViewRecord*)> start_main)
        : windows_(windows), start_main_(std::move(start_main)) {}
    WebDriverWindows(const WebDriverWindows&) = delete;
    WebDriverWindows& operator=(const WebDriverWindows&) = delete;

    // Lets `context` accept automation sessions; must run before any view exists.
    void enable(WebKitWebContext* context);

private:
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);

    WindowRegistry& windows_;
    std::function<void(ViewRecord*)> start_main_;
    int extra_windows_ = 0;
};

}  // namespace velmora
