// Adapters of the chat pipeline's commands: typed arguments in, the pipeline's operations, replies out.
#include "bridge/pipeline_commands.hpp"

#include "bridge/agent_control.hpp"
#include "bridge/mcp_config.hpp"
#include "bridge/mcp_sync.hpp"
#include "bridge/offline_queue.hpp"
#include "bridge/send_pipeline.hpp"
#include "bridge/session_context.hpp"

namespace velmora {

namespace {

// `env` of add_mcp_server: an object of texts; anything else is the shell's shape error.
std::map<std::string, std::string> env_argument(Call& call) {
    // Read as raw JSON so that the shape check below words the error; this read lies outside the
    // try, so an error it raises itself is not reworded.
    Json v = call.args.get<Json>("env");
    try {
        if (!v.is_object()) throw_invalid_type(v, "a map");
        std::map<std::string, std::string> out;
        // The first value that is not a text leaves the loop by exception, so {"A":"1","B":2}
        // yields no map at all rather than one holding only A.
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = parse_value<std::string>(it.value());
        return out;
    } catch (const ShapeError& e) {
        // Adds the argument and command names to the shape error's text.
        throw ArgError("invalid args `env` for command `" + std::string(call.command) + "`: " + e.what());
    }
}

// Takes the call's reply for an operation that answers later (after a timer pause); the worker
// returns at once.
template <class T>
bridge::Done<T> answer_later(Call& call) {
    // The callback owns the reply function and keeps no reference to `call`, so it can still
    // answer after the handler has returned. A handler that uses this must return
    // Reply::deferred().
    ReplyFn reply = call.defer();
    return [reply = std::move(reply)](Result<T> r) { reply(to_reply(std::move(r))); };
}

}  // namespace

Reply cmd_send_message(Call& call) {
    // Read before answer_later takes the reply, so a bad argument is still reported as this
    // command's ordinary error.
    auto message = call.args.get<std::string>("message");
    // With a connection already up the whole send runs inside this call, so the reply can go out
    // before Reply::deferred() is returned.
    bridge::send_chat_message(call.app, std::move(message), knowledge::hint_config_from_env(),
                              answer_later<std::string>(call));
    return Reply::deferred();
}

Reply cmd_init_sticky_context(Call& call) {
    bridge::init_sticky_context(call.app, answer_later<context::StickyContextStatus>(call));
    return Reply::deferred();
}

Reply cmd_queue_message(Call& call) {
    auto message = call.args.get<std::string>("message");
    auto queued = bridge::queue_message(call.app, message);
    if (!queued) return Reply::error(queued.error());
    // The stored row goes back to the caller; no flush is started here.
    return Reply::value(OrderedJson(*queued));
}

Reply cmd_list_queued_messages(Call& call) {
    auto rows = bridge::load_queued_messages(call.app);
    if (!rows) return Reply::error(rows.error());
    // Created as an array up front, so an empty queue answers [] and not null.
    OrderedJson a = OrderedJson::array();
    for (const auto& r : *rows) a.push_back(OrderedJson(r));
    return Reply::value(a);
}

Reply cmd_flush_offline_queue(Call& call) {
    // The number answered is the rows found when the flush began, not those queued while it runs.
    // Ten rows spend about 5 s in pauses, which is why the reply is deferred.
    bridge::flush_offline_queue(call.app, knowledge::hint_config_from_env(), answer_later<std::uint64_t>(call));
    return Reply::deferred();
}
Reply cmd_clear_offline_queue(Call& call) { return to_reply(bridge::clear_offline_queue(call.app)); }
Reply cmd_queue_count(Call& call) { return to_reply(bridge::queue_count(call.app)); }

// Answers within the call, unlike the model and mode changes below, which take a completion
// callback.
Reply cmd_stop_all_agents(Call& call) { return to_reply(bridge::stop_all_agents(call.app)); }
Reply cmd_get_agent_status(Call& call) { return Reply::value(bridge::agent_status(call.app)); }

Reply cmd_set_model(Call& call) {
    auto model = call.args.get<std::string>("model");
    bridge::set_model(call.app, model, answer_later<std::string>(call));
    return Reply::deferred();
}
Reply cmd_get_available_models(Call&) { return Reply::value(bridge::available_models()); }
Reply cmd_get_current_model(Call& call) { return Reply::value(Json(bridge::get_current_model(call.app))); }

Reply cmd_set_agent_mode(Call& call) {
    auto mode = call.args.get<std::string>("mode");
    bridge::set_agent_mode(call.app, mode, answer_later<std::string>(call));
    return Reply::deferred();
}
Reply cmd_get_agent_mode(Call& call) { return Reply::value(Json(bridge::get_agent_mode(call.app))); }

Reply cmd_local_query(Call& call) {
    auto message = call.args.get<std::string>("message");
    bridge::local_query(call.app, message, answer_later<std::string>(call));
    return Reply::deferred();
}

Reply cmd_set_ollama_config(Call& call) {
    // Either argument may be left out; an absent one is passed on as an empty optional, leaving
    // its meaning to set_ollama_config.
    auto endpoint = call.args.opt<std::string>("endpoint");
    auto model = call.args.opt<std::string>("model");
    return to_reply(bridge::set_ollama_config(call.app, endpoint, model));
}

Reply cmd_list_mcp_servers(Call&) {
    auto servers = bridge::list_mcp_servers();
    if (!servers) return Reply::error(servers.error());
    OrderedJson a = OrderedJson::array();
    for (const auto& s : *servers) a.push_back(OrderedJson(s));
    return Reply::value(a);
}

Reply cmd_add_mcp_server(Call& call) {
    auto name = call.args.get<std::string>("name");
    auto command = call.args.get<std::string>("command");
    auto args = call.args.get<std::vector<std::string>>("args");
    // All four arguments are read before the file is touched, so a malformed `env` leaves the
    // server list as it was.
    auto env = env_argument(call);
    auto added = bridge::add_mcp_server_to_file(name, command, args, env);
    if (!added) return Reply::error(added.error());
    (void)bridge::send_mcp_servers(*bridge::claude_state(call.app));
    // The reply reports the file change alone. The result of passing the list to the daemon is
    // dropped, so the command succeeds even when that step fails.
    return Reply::value(Json(*added));
}

Reply cmd_remove_mcp_server(Call& call) {
    auto name = call.args.get<std::string>("name");
    auto removed = bridge::remove_mcp_server_from_file(name);
    // A failed removal returns here, before anything is sent to the daemon.
    if (!removed) return Reply::error(removed.error());
    (void)bridge::send_mcp_servers(*bridge::claude_state(call.app));
    return Reply::value(Json(*removed));
}

}  // namespace velmora
