// UI commands of the chat pipeline: sending, the session-start context, the offline queue, agent
// mode/model/stop, the local model and the MCP server list.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_send_message(Call& call);
Reply cmd_init_sticky_context(Call& call);
Reply cmd_queue_message(Call& call);
Reply cmd_list_queued_messages(Call& call);
Reply cmd_flush_offline_queue(Call& call);
Reply cmd_clear_offline_queue(Call& call);
Reply cmd_queue_count(Call& call);
Reply cmd_stop_all_agents(Call& call);
Reply cmd_get_agent_status(Call& call);
Reply cmd_set_model(Call& call);
Reply cmd_get_available_models(Call& call);
Reply cmd_get_current_model(Call& call);
Reply cmd_set_agent_mode(Call& call);
Reply cmd_get_agent_mode(Call& call);
Reply cmd_local_query(Call& call);
Reply cmd_set_ollama_config(Call& call);
Reply cmd_list_mcp_servers(Call& call);
Reply cmd_add_mcp_server(Call& call);
Reply cmd_remove_mcp_server(Call& call);

}  // namespace velmora
