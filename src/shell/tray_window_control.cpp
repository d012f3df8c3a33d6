// Window `main` for the tray and the hotkey: show, hide and focus through the shell; un-minimising
// needs the native window, because presenting a minimised window is not guaranteed to restore it
// under every window manager.
#include "shell/tray_window_control.hpp"

#include <gtk/gtk.h>

namespace velmora {
namespace {

constexpr const char* kMain = "main";

class ShellMainWindow final : public MainWindowControl {
public:
    explicit ShellMainWindow(ShellControl& shell) : shell_(shell) {}

    bool main_window_exists() override { return shell_.has_window(kMain); }
    bool show_main_window() override { return shell_.show_window(kMain); }
    bool hide_main_window() override { return shell_.hide_window(kMain); }
    bool unminimize_main_window() override {
        void* native = shell_.native_window(kMain);
        if (!native || !GTK_IS_WINDOW(native)) return false;
        gtk_window_deiconify(GTK_WINDOW(native));
        return true;
    }
    bool focus_main_window() override { return shell_.present_window(kMain); }
    void request_exit(int code) override { shell_.quit(code); }

private:
    ShellControl& shell_;
};

}  // namespace

std::unique_ptr<MainWindowControl> make_main_window_control(ShellControl& shell) {
    return std::make_unique<ShellMainWindow>(shell);
}

}  // namespace velmora
