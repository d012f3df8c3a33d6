// The ten desktop actions (file manager, editor, notification, terminal, browser, screen lock) and
// how one desktop program is run for them: short system tools awaited, applications started and
// left running.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "desktop/command_output.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::desktop {

struct DesktopAction {
    std::string id;
    std::string name;
    std::string icon;
    std::string category;
    std::string description;
};

// Keys in the order id, name, icon, category, description.
void to_json(OrderedJson& j, const DesktopAction& action);

// The fixed table, built fresh on every call.
std::vector<DesktopAction> desktop_action_table();

// `program` (looked up on PATH) with `args`, each one argv entry. "loginctl", "dbus-send" and
// "notify-send" run to completion with both outputs captured; any other program is started
// detached (streams inherited, reaped when it ends) and answers "{program} gestartet" at once.
Result<CommandOutput> run_desktop_program(const std::string& program, const std::vector<std::string>& args);

// Runs the action `action_id` (matched exactly) with the optional argument the user typed.
Result<CommandOutput> run_desktop_action(const std::string& action_id, const std::optional<std::string>& arg);

}  // namespace velmora::desktop
