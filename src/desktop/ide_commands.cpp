// IDE command adapters: typed arguments and the IdeConnector service in, the operations of
// ide_client, replies out. Connect and call answer later, from the connection thread or the timer.
#include "desktop/ide_commands.hpp"

#include "desktop/ide_client.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

Reply cmd_ide_connect(Call& call) {
    auto port = call.args.opt<std::uint16_t>("port");
    auto connector = call.service<IdeConnector>("state");
    ReplyFn reply = call.defer();
    ide::connect(connector, port, [reply](Result<OrderedJson> status) { reply(to_reply(status)); });
    return Reply::deferred();
}

Reply cmd_ide_disconnect(Call& call) {
    auto connector = call.service<IdeConnector>("state");
    return to_reply(ide::disconnect(*connector));
}

Reply cmd_ide_status(Call& call) {
    auto connector = call.service<IdeConnector>("state");
    return to_reply(ide::status(*connector));
}

Reply cmd_ide_call(Call& call) {
    auto command = call.args.get<std::string>("command");
    auto args = call.args.get_any("args");
    auto connector = call.service<IdeConnector>("state");
    ReplyFn reply = call.defer();
    ide::call(call.app, *connector, std::move(command), std::move(args),
              [reply](Result<Json> answer) { reply(to_reply(answer)); });
    return Reply::deferred();
}

}  // namespace velmora
