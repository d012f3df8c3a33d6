// Recording fakes of the desktop seams: the main window, the hotkey and the event sink.
#pragma once

#include "app/hotkey_handlers.hpp"
#include "app/tray_handlers.hpp"
#include "core/events.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing_fakes {

// Fakes that note what the code under test asks of the desktop, in call order, in public vectors a
// test reads afterwards. Setting exists to false makes the show, hide, unminimize and focus calls
// fail, and refuse does the same for hotkey registration; emitting an event succeeds each time.
class RecordingWindow : public MainWindowControl {
public:
    bool exists = true;
    std::vector<std::string> ops;  // "show", "hide", "unminimize", "focus", "exit:N"

    bool main_window_exists() override { return exists; }
    bool show_main_window() override { return record("show"); }
    bool hide_main_window() override { return record("hide"); }
    bool unminimize_main_window() override { return record("unminimize"); }
    bool focus_main_window() override { return record("focus"); }
    void request_exit(int code) override { ops.push_back("exit:" + std::to_string(code)); }

private:
    bool record(const char* op) {
        // Noted even when the window is missing, so a test sees the attempt as well as the false
        // result.
        ops.push_back(op);
        return exists;
    }
};

class RecordingHotkeys : public HotkeyBackend {
public:
    bool refuse = false;
    std::vector<std::string> registered;
    Handler handler;

    Status register_hotkey(const std::string& shortcut, Handler h) override {
        registered.push_back(shortcut);
        // A refused attempt stays in registered but leaves handler as it was.
        if (refuse) return Err{"BadAccess"};
        handler = std::move(h);
        return ok_status();
    }
};

class RecordingEvents : public EventSink {
public:
    std::vector<std::pair<std::string, std::string>> events;
    bool emit_raw(std::string_view name, std::string payload) override {
        // Orders appends from several threads; events is read without it, so emitting must have
        // ended by then.
        std::lock_guard lock(mutex_);
        events.emplace_back(std::string(name), std::move(payload));
        return true;
    }

private:
    std::mutex mutex_;
};

}  // namespace velmora::testing_fakes
