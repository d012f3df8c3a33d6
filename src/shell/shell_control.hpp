// ShellControl: what start-up code and later window commands may do with the running shell,
// without GTK types. The running shell registers itself as a managed service of this type.
//
// Threading: every method runs on the main thread, except run_on_main() and quit(), which may be
// called from any thread. Code on a worker hops with run_on_main().
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

enum class PermissionKind { Audio, Video, Other };

// A window the UI may open: label ("chat-detached", "presentation"), UI path ("/chat-window"),
// title, size, and what runs (on the main thread) once the window has been destroyed.
struct WindowConfig {
    std::string label;
    std::string path = "/";
    std::string title = "Velmora";
    int width = 1400;
    int height = 900;
    int min_width = 0;
    int min_height = 0;
    std::function<void()> on_closed;
};

class ShellControl {
public:
    virtual ~ShellControl() = default;

    // Answers the page's permission requests (microphone, camera, ...) of window `label`, also of
    // pages loaded later. A request for several devices is granted only when every kind is
    // allowed. Without a policy every request is denied.
    virtual void set_permission_policy(std::string_view label, std::function<bool(PermissionKind)> policy) = 0;

    // Window `label`: false when no such window is open.
    virtual bool has_window(std::string_view label) const = 0;
    virtual bool show_window(std::string_view label) = 0;  // show (un-hide) without focusing
    virtual bool hide_window(std::string_view label) = 0;
    virtual bool present_window(std::string_view label) = 0;  // show, raise and focus
    virtual bool is_window_visible(std::string_view label) const = 0;
    // Opens a window showing our page at config.path (or presents it when one with that label is
    // open); closes one. Closing the last window ends the program.
    virtual bool open_window(const WindowConfig& config) = 0;
    virtual bool close_window(std::string_view label) = 0;
    // The window's GtkWindow*, for shell-internal platform code (tray, hotkey); nullptr when none.
    virtual void* native_window(std::string_view label) const = 0;

    // Ends the web engine's helper processes (each window's web process, the network process, their
    // sandbox) and reaps them, waiting a short bounded time: none of them may outlive this program's
    // image when a new build is started in its place. The windows stay open.
    virtual void end_web_processes() = 0;

    // Runs `fn` once, after the event loop ended and before the process exits (in registration order).
    virtual void on_exit(std::function<void()> fn) = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void quit(int code) = 0;
    // Runs `fn` on the main thread soon; callable from any thread.
    virtual void run_on_main(std::function<void()> fn) = 0;
};

}  // namespace velmora
