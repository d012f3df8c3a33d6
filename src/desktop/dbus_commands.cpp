// D-Bus and desktop action commands: typed arguments in, the operations of dbus_calls and
// desktop_actions, replies out. Those that wait on a child answer later; no worker waits.
#include "desktop/dbus_commands.hpp"

#include "desktop/dbus_calls.hpp"
#include "desktop/desktop_actions.hpp"

namespace velmora {

// Adapts the desktop operations to the command interface. The action table is answered directly;
// the other commands read their arguments, take a reply function from call.defer(), pass it on
// inside the completion callback and return Reply::deferred(). The callback holds its own copy of
// that function, since it may run after the command has returned.
Reply cmd_dbus_list_actions(Call&) {
    OrderedJson out = OrderedJson::array();
    for (const auto& action : desktop::desktop_action_table()) out.push_back(OrderedJson(action));
    return Reply::value(out);
}

Reply cmd_dbus_run_action(Call& call) {
    auto action_id = call.args.get<std::string>("actionId");
    auto arg = call.args.opt<std::string>("arg");
    ReplyFn reply = call.defer();
    // The callback can also run before this call returns, for a refused argument or a started
    // application, so the reply function must exist beforehand.
    desktop::run_desktop_action(call.app, action_id, arg,
                                [reply](Result<desktop::CommandOutput> out) { reply(to_reply(out)); });
    return Reply::deferred();
}

Reply cmd_dbus_list_services(Call& call) {
    auto session = call.args.opt<bool>("session").value_or(true);
    ReplyFn reply = call.defer();
    desktop::dbus_list_services(call.app, session,
                                [reply](Result<std::vector<std::string>> names) { reply(to_reply(names)); });
    return Reply::deferred();
}

Reply cmd_dbus_call(Call& call) {
    desktop::DbusCallRequest request;
    request.service = call.args.get<std::string>("service");
    request.path = call.args.get<std::string>("path");
    request.method = call.args.get<std::string>("method");
    // A missing list means a call without arguments, and a missing session flag below selects the
    // session bus.
    request.args = call.args.opt<std::vector<std::string>>("args").value_or(std::vector<std::string>{});
    request.session = call.args.opt<bool>("session").value_or(true);
    ReplyFn reply = call.defer();
    desktop::dbus_call(call.app, request, [reply](Result<desktop::CommandOutput> out) { reply(to_reply(out)); });
    return Reply::deferred();
}

}  // namespace velmora
