// The chat pipeline's operations: one chat message to the daemon with its context, knowledge hints
// and the agent session to resume; the offline queue in front of it; agent mode, model and stop;
// local-model forwarding. The command adapters are in pipeline_commands.hpp.
#pragma once

#include "bridge/claude_state.hpp"
#include "core/app_context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "knowledge/hint_engine.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bridge {

inline constexpr const char* kMessageSentReply = "Nachricht gesendet. Antwort folgt über Events.";
// Pause after a daemon had to be started before the first request goes out.
inline constexpr std::chrono::milliseconds kBridgeSettle{200};

// The send pipeline: log line, bridge (started when there is no connection, then 200 ms), context
// block, knowledge hints, resume id, the "message" line. Fails only when the daemon cannot be
// started or the line cannot be written. The overload takes the knowledge-base settings.
Result<std::string> send_chat_message(AppContext& app, const std::string& message);
Result<std::string> send_chat_message(AppContext& app, const std::string& message,
                                      const knowledge::HintLookupConfig& hints);

// `claude_session_id` of the active session updated last (compared as instants, whatever offset
// each stamp was written with); nothing on any failure.
std::optional<std::string> find_resume_session_id(AppContext& app);

// ---- offline queue --------------------------------------------------------------------------------

struct QueuedMessage {
    std::string id;
    std::string message;
    std::optional<std::string> session_id;
    std::string created_at;

    OrderedJson to_json() const;
};

Result<QueuedMessage> queue_message(AppContext& app, const std::string& message);
Result<std::vector<QueuedMessage>> load_queued_messages(AppContext& app);
Result<std::uint32_t> queue_count(AppContext& app);
Result<std::uint64_t> clear_offline_queue(AppContext& app);
// Sends the queue oldest first through send_chat_message; flushes never overlap (a later one waits,
// then looks at the connection and the queue afresh). Reply: the rows found when it began.
Result<std::uint64_t> flush_offline_queue(AppContext& app);
Result<std::uint64_t> flush_offline_queue(AppContext& app, const knowledge::HintLookupConfig& hints);

// ---- agent mode, model, stop ----------------------------------------------------------------------

std::string get_agent_mode(AppContext& app);
Result<std::string> set_agent_mode(AppContext& app, const std::string& mode);
std::string get_current_model(AppContext& app);
Result<std::string> set_model(AppContext& app, const std::string& model);
OrderedJson available_models();
OrderedJson agent_status(AppContext& app);
Status stop_all_agents(AppContext& app);

// ---- local model ----------------------------------------------------------------------------------

Result<std::string> set_ollama_config(AppContext& app, const std::optional<std::string>& endpoint,
                                      const std::optional<std::string>& model);
Result<std::string> local_query(AppContext& app, const std::string& message);

}  // namespace velmora::bridge
