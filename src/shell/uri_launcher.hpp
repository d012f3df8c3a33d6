// URI launchers: the desktop one (default program) and the automation one, which only records.
#pragma once

#include "core/platform.hpp"

#include <ostream>

namespace velmora {

// Opens allowed targets with the desktop's default program.
class DesktopUriLauncher : public UriLauncher {
public:
    Status open(const std::string& target) override;
};

// Automation mode: prints "🧪 open {url}" instead of launching anything.
class RecordingUriLauncher : public UriLauncher {
public:
    explicit RecordingUriLauncher(std::ostream& out) : out_(out) {}
    Status open(const std::string& target) override;

private:
    std::ostream& out_;
};

// The refusal text for a target outside the open rule.
std::string refused_target_text(const std::string& target);

}  // namespace velmora
