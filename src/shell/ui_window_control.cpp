// Finding, creating, closing and waiting for the UI's further windows, each step one hop to the
// main thread.
#include "shell/ui_window_control.hpp"

#include "shell/web_permissions.hpp"

namespace velmora {

namespace {

// Turns requests to open, close or wait for a labelled window into tasks on the main thread, so
// the registry is read and the shell called there alone. Each task looks the label up first, since
// the window may have come or gone while the task was queued. Results travel back only through the
// callbacks, which therefore run on the main thread, or later in the case of a readiness wait. The
// queued tasks hold a bare `this`, so the object must live until they have run.
class ShellUiWindows final : public UiWindowControl {
public:
    ShellUiWindows(ShellControl& shell, WindowRegistry& windows) : shell_(shell), windows_(windows) {}

    void open(UiWindowSetup setup, IfOpen if_open, std::function<void()> on_closed,
              std::function<void(Result<bool>)> done) override {
        shell_.run_on_main([this, setup = std::move(setup), if_open, on_closed = std::move(on_closed),
                            done = std::move(done)]() mutable {
            // Looking up and creating happen in this one main-thread step.
            if (windows_.find(setup.label)) {
                // Any other `if_open` value leaves the existing window alone and still reports
                // false, meaning nothing was created. The new `on_closed` is then dropped.
                if (if_open == IfOpen::Present && !shell_.present_window(setup.label)) {
                    done(Err{"Fenster `" + setup.label + "` konnte nicht angezeigt werden"});
                    return;
                }
                done(false);
                return;
            }
            // Set under the label before the window is created, so that the page's first request
            // already meets its policy.
            if (setup.microphone) attach_audio_permission_handler(shell_, setup.label);
            else shell_.set_permission_policy(setup.label, {});  // every request refused
            WindowConfig config;
            config.label = setup.label;
            config.path = setup.path;
            config.title = setup.title;
            config.width = setup.width;
            config.height = setup.height;
            config.min_width = setup.min_width;
            config.min_height = setup.min_height;
            config.on_closed = std::move(on_closed);
            if (!shell_.open_window(config)) {
                done(Err{"Fenster `" + setup.label + "` konnte nicht erstellt werden"});
                return;
            }
            done(true);
        });
    }

    void close(std::string label, std::function<void(Result<bool>)> done) override {
        shell_.run_on_main([this, label = std::move(label), done = std::move(done)] {
            if (!windows_.find(label)) {
                // A window that is already gone counts as success with false; an error means it
                // was found but would not close.
                done(false);
                return;
            }
            if (!shell_.close_window(label)) {
                done(Err{"Fenster `" + label + "` konnte nicht geschlossen werden"});
                return;
            }
            done(true);
        });
    }

    void when_page_ready(std::string label, std::string ready_event, std::chrono::milliseconds limit,
                         std::function<void(bool)> fn) override {
        shell_.run_on_main([this, label = std::move(label), ready_event = std::move(ready_event), limit,
                            fn = std::move(fn)]() mutable {
            ViewRecord* rec = windows_.find(label);
            if (!rec) {
                fn(false);
                return;
            }
            // The record is used within this one step and not kept, so a window closed later
            // leaves no stale pointer here.
            rec->readiness.wait(std::move(ready_event), limit, std::move(fn));
        });
    }

private:
    ShellControl& shell_;
    WindowRegistry& windows_;
};

}  // namespace

std::unique_ptr<UiWindowControl> make_ui_window_control(ShellControl& shell, WindowRegistry& windows) {
    return std::make_unique<ShellUiWindows>(shell, windows);
}

}  // namespace velmora
