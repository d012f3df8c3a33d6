// Small interfaces for what needs a desktop: opening URLs with the default program, native dialogs,
// and the windows the UI opens. The GTK implementations live in src/shell; tests use recording fakes.
#pragma once

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// True when `target` may be opened with the desktop's default program: it begins with "mailto:",
// "tel:", "http://" or "https://", then at least one word character, then at least one more character.
bool is_openable_target(std::string_view target);

class UriLauncher {
public:
    virtual ~UriLauncher() = default;
    // Opens `target` with the default program; refuses anything is_openable_target() rejects.
    virtual Status open(const std::string& target) = 0;
};

struct DirectoryPickerOptions {
    std::string title;
    std::optional<std::string> start_directory;
};

// Native dialogs; every method runs on the main thread and returns once the user answered.
class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    virtual void message(const std::string& title, const std::string& text) = 0;
    virtual bool confirm(const std::string& title, const std::string& text) = 0;
    // The chosen directory, or nullopt when cancelled.
    virtual std::optional<std::string> pick_directory(const DirectoryPickerOptions& options) = 0;
};

}  // namespace velmora
