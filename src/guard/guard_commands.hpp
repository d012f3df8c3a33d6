// UI commands of guard rails, hooks and the audit log.
#pragma once

#include "core/command.hpp"

namespace velmora {

// Permission rules and the risk check (service GuardRails; permission changes also the Database).
Reply cmd_get_blocked_patterns(Call& call);
Reply cmd_get_permissions(Call& call);
Reply cmd_add_permission(Call& call);
Reply cmd_remove_permission(Call& call);
Reply cmd_check_action(Call& call);

// Hooks (managed-service parameter `state`: the HookManager).
Reply cmd_list_hooks(Call& call);
Reply cmd_set_hook_enabled(Call& call);
Reply cmd_get_hook_executions(Call& call);
Reply cmd_fire_hook(Call& call);

// Audit log (Database).
Reply cmd_add_audit_entry(Call& call);
Reply cmd_get_audit_log(Call& call);
Reply cmd_get_audit_stats(Call& call);

}  // namespace velmora
