// Steering the agent inside the daemon: mode, model, the running agents, stopping them, and the
// local-model requests.
#pragma once

#include "bridge/completion.hpp"
#include "core/app_context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace velmora::bridge {

// Pauses after a daemon had to be started: before a mode or model request, before a local query.
inline constexpr std::chrono::milliseconds kAgentControlSettle{200};
inline constexpr std::chrono::milliseconds kLocalQuerySettle{500};

// The setters answer through `done` (after the 200 ms timer pause when the daemon had to be started).
std::string get_agent_mode(AppContext& app);
void set_agent_mode(AppContext& app, const std::string& mode, Done<std::string> done);
std::string get_current_model(AppContext& app);
void set_model(AppContext& app, const std::string& model, Done<std::string> done);
OrderedJson available_models();
OrderedJson agent_status(AppContext& app);
Status stop_all_agents(AppContext& app);

Result<std::string> set_ollama_config(AppContext& app, const std::optional<std::string>& endpoint,
                                      const std::optional<std::string>& model);
// Answers through `done`, 500 ms after a daemon start when there was no connection.
void local_query(AppContext& app, const std::string& message, Done<std::string> done);

}  // namespace velmora::bridge
