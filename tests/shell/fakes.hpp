// Recording fakes of the desktop seams (URI launcher, dialogs, event sink) for unit tests.
#pragma once

#include "core/events.hpp"
#include "core/platform.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// Applies the real open rule through is_openable_target() before recording, so a refused target
// gives an error and leaves opened unchanged. Tests can therefore check the reply and the side
// effect separately.
class FakeLauncher : public UriLauncher {
public:
    Status open(const std::string& target) override {
        if (!is_openable_target(target)) return Err{"Öffnen nicht erlaubt: " + target};
        opened.push_back(target);
        return ok_status();
    }
    std::vector<std::string> opened;
};

class FakeDialogs : public DialogProvider {
public:
    void message(const std::string& title, const std::string& text) override { messages.push_back({title, text}); }
    bool confirm(const std::string& title, const std::string& text) override {
        confirms.push_back({title, text});
        return confirm_answer;
    }
    // Records the options, then returns whatever the test put in picked. An empty picked, the
    // default, plays a cancelled dialog.
    std::optional<std::string> pick_directory(const DirectoryPickerOptions& options) override {
        pickers.push_back(options);
        return picked;
    }
    struct Shown {
        std::string title, text;
    };
    std::vector<Shown> messages, confirms;
    std::vector<DirectoryPickerOptions> pickers;
    // Set before the call under test; unless changed, confirmations are declined.
    bool confirm_answer = false;
    std::optional<std::string> picked;
};

class RecordingSink : public EventSink {
public:
    // Invalid names return false and leave no record. The name is copied into a string because the
    // view may not outlive the call, while the recorded event does.
    bool emit_raw(std::string_view name, std::string payload_json) override {
        if (!is_valid_event_name(name)) return false;
        events.push_back({std::string(name), std::move(payload_json)});
        return true;
    }
    struct Event {
        std::string name, payload;
    };
    std::vector<Event> events;
};

}  // namespace velmora::testing
