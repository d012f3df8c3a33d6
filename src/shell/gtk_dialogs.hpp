// Native GTK dialogs behind the DialogProvider interface (modal to the focused window).
#pragma once

#include "core/platform.hpp"

#include <functional>

namespace velmora {

class GtkDialogProvider : public DialogProvider {
public:
    // `parent` returns the GtkWindow* to attach dialogs to (may return nullptr).
    explicit GtkDialogProvider(std::function<void*()> parent) : parent_(std::move(parent)) {}
    void message(const std::string& title, const std::string& text) override;
    bool confirm(const std::string& title, const std::string& text) override;
    std::optional<std::string> pick_directory(const DirectoryPickerOptions& options) override;

private:
    std::function<void*()> parent_;
};

}  // namespace velmora
