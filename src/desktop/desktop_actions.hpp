// The ten desktop actions (file manager, editor, notification, terminal, browser, screen lock) and
// how one desktop program is run for them: short system tools awaited, applications started and
// left running.
#pragma once

#include "core/app_context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "desktop/command_output.hpp"
#include "desktop/desktop_child.hpp"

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
// "notify-send" run to completion (at most kDesktopToolTimeout) with both outputs captured, and
// `done` runs on a pool worker when they end; any other program is started detached (streams
// inherited, reaped when it ends) and answers "{program} gestartet" at once.
void run_desktop_program(AppContext& app, const std::string& program, const std::vector<std::string>& args,
                         Done<CommandOutput> done);

// Runs the action `action_id` (matched exactly) with the optional argument the user typed. An
// argument holding a NUL character is refused before anything starts.
void run_desktop_action(AppContext& app, const std::string& action_id, const std::optional<std::string>& arg,
                        Done<CommandOutput> done);

}  // namespace velmora::desktop
