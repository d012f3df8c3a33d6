// Command adapters of guard rails, hooks and the audit log: typed arguments in, plain functions of
// permissions/risk/hooks/audit, JSON out.
#include "guard/guard_commands.hpp"

#include "db/database.hpp"
#include "guard/audit.hpp"
#include "guard/hooks.hpp"
#include "guard/permissions.hpp"
#include "guard/risk.hpp"

namespace velmora {

namespace {

// Adapts command calls to the guard, hook and audit functions: each adapter reads its arguments by
// their JSON names, looks up the services it needs, calls one function and turns the result into a
// reply. Arguments are read before services are looked up. Lists of structs go through json_array,
// and other results mostly through to_reply. The service key "state" means GuardRails or
// HookManager depending on the requested type, while "dbState" is the Database. Nothing is kept
// between calls.
template <class T>
OrderedJson json_array(const std::vector<T>& items) {
    // Starting from an explicit array makes an empty list reply as [] and not as null. Each
    // element is converted by the to_json overload of its type.
    OrderedJson a = OrderedJson::array();
    for (const auto& item : items) a.push_back(OrderedJson(item));
    return a;
}

}  // namespace

Reply cmd_get_blocked_patterns(Call& call) {
    auto guard = call.service<GuardRails>("state");
    return to_reply(get_blocked_patterns(*guard));
}

Reply cmd_get_permissions(Call& call) {
    auto guard = call.service<GuardRails>("state");
    auto r = get_permissions(*guard);
    if (!r) return Reply::error(r.error());
    return Reply::value(json_array(*r));
}

// Type and action travel as plain text, because add_permission decodes them and words the error.
// The Database is looked up for session rules too, although only permanent ones are written to it.
// The reply is the rule's id, which is an existing one if the same pattern, tool and path already
// have a rule of that type.
Reply cmd_add_permission(Call& call) {
    NewPermission in;
    in.pattern = call.args.get<std::string>("pattern");
    in.tool = call.args.opt<std::string>("tool");
    in.path_pattern = call.args.opt<std::string>("pathPattern");
    in.permission_type = call.args.get<std::string>("permissionType");
    in.action = call.args.get<std::string>("action");
    auto guard = call.service<GuardRails>("state");
    auto db = call.service<Database>("dbState");
    return to_reply(add_permission(*guard, *db, in));
}

// The rule leaves memory before its row is deleted, so an error from the delete can arrive when
// the rule has already stopped applying.
Reply cmd_remove_permission(Call& call) {
    auto id = call.args.get<std::string>("id");
    auto guard = call.service<GuardRails>("state");
    auto db = call.service<Database>("dbState");
    return to_reply(remove_permission(*guard, *db, id));
}

Reply cmd_check_action(Call& call) {
    auto tool = call.args.get<std::string>("tool");
    auto command = call.args.get<std::string>("command");
    auto path = call.args.opt<std::string>("path");
    auto guard = call.service<GuardRails>("state");
    return to_reply(check_action(*guard, call.app.events, tool, command, path));
}

Reply cmd_list_hooks(Call& call) {
    auto hooks = call.service<HookManager>("state");
    auto r = list_hooks(*hooks);
    if (!r) return Reply::error(r.error());
    return Reply::value(json_array(*r));
}

// A reply of false is not an error: it means no hook of that name is filed under the event. Unlike
// cmd_fire_hook, an unknown event name also ends up here as false.
Reply cmd_set_hook_enabled(Call& call) {
    auto event = call.args.get<std::string>("event");
    auto hook_name = call.args.get<std::string>("hookName");
    auto enabled = call.args.get<bool>("enabled");
    auto hooks = call.service<HookManager>("state");
    return to_reply(set_hook_enabled(*hooks, event, hook_name, enabled));
}

Reply cmd_get_hook_executions(Call& call) {
    // An absent limit is passed on as absent, so the default of 100 stays in get_hook_executions.
    auto limit = call.args.opt<std::uint64_t>("limit");
    auto hooks = call.service<HookManager>("state");
    auto r = get_hook_executions(*hooks, limit);
    if (!r) return Reply::error(r.error());
    return Reply::value(json_array(*r));
}

Reply cmd_fire_hook(Call& call) {
    auto event = call.args.get<std::string>("event");
    auto summary = call.args.get<std::string>("summary");
    auto hooks = call.service<HookManager>("state");
    return to_reply(fire_hook(*hooks, call.app.events, event, summary));
}

Reply cmd_add_audit_entry(Call& call) {
    NewAuditEntry in;
    in.category = call.args.get<std::string>("category");
    in.action = call.args.get<std::string>("action");
    in.item_id = call.args.get<std::string>("itemId");
    in.item_name = call.args.get<std::string>("itemName");
    // Leaving out oldValue or newValue and sending null have the same effect, since
    // add_audit_entry stores NULL for both.
    in.old_value = call.args.opt<Json>("oldValue");
    in.new_value = call.args.opt<Json>("newValue");
    in.reason = call.args.opt<std::string>("reason");
    in.auto_corrected = call.args.get<bool>("autoCorrected");
    auto db = call.service<Database>("dbState");
    return to_reply(add_audit_entry(*db, in));
}

Reply cmd_get_audit_log(Call& call) {
    auto limit = call.args.opt<std::uint64_t>("limit");
    auto db = call.service<Database>("dbState");
    auto r = get_audit_log(*db, limit);
    if (!r) return Reply::error(r.error());
    return Reply::value(json_array(*r));
}

Reply cmd_get_audit_stats(Call& call) {
    auto db = call.service<Database>("dbState");
    auto r = get_audit_stats(*db);
    if (!r) return Reply::error(r.error());
    // A single struct, so it is converted directly through its to_json overload without
    // json_array.
    return Reply::value(OrderedJson(*r));
}

}  // namespace velmora
