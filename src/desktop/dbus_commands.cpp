// D-Bus and desktop action commands: typed arguments in, the operations of dbus_calls and
// desktop_actions, replies out.
#include "desktop/dbus_commands.hpp"

#include "desktop/dbus_calls.hpp"
#include "desktop/desktop_actions.hpp"

namespace velmora {

Reply cmd_dbus_list_actions(Call&) {
    OrderedJson out = OrderedJson::array();
    for (const auto& action : desktop::desktop_action_table()) out.push_back(OrderedJson(action));
    return Reply::value(out);
}

Reply cmd_dbus_run_action(Call& call) {
    auto action_id = call.args.get<std::string>("actionId");
    auto arg = call.args.opt<std::string>("arg");
    return to_reply(desktop::run_desktop_action(action_id, arg));
}

Reply cmd_dbus_list_services(Call& call) {
    auto session = call.args.opt<bool>("session").value_or(true);
    return to_reply(desktop::dbus_list_services(session));
}

Reply cmd_dbus_call(Call& call) {
    desktop::DbusCallRequest request;
    request.service = call.args.get<std::string>("service");
    request.path = call.args.get<std::string>("path");
    request.method = call.args.get<std::string>("method");
    request.args = call.args.opt<std::vector<std::string>>("args").value_or(std::vector<std::string>{});
    request.session = call.args.opt<bool>("session").value_or(true);
    return to_reply(desktop::dbus_call(request));
}

}  // namespace velmora
