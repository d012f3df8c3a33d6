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
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bridge {

inline constexpr const char* kMessageSentReply = "Nachricht gesendet. Antwort folgt über Events.";
// Pause after a daemon had to be started before the first request goes out.
inline constexpr std::chrono::milliseconds kBridgeSettle{200};

template <class T>
using Done = std::function<void(Result<T>)>;
using SendDone = Done<std::string>;

// Calls next(ok) at once when a connection exists; otherwise starts or joins the daemon (blocking
// the calling worker while it starts) and calls next(ok) `settle` later on the runtime's timer, or
// next(error) when the start failed.
void reach_bridge(AppContext& app, std::chrono::milliseconds settle, std::function<void(Status)> next);

// The send pipeline: log line, bridge (started when there is no connection, then 200 ms on the
// runtime's timer), context block, knowledge hints, resume id, the "message" line. `done` gets the
// reply text, or an error only when the daemon cannot be started or the line cannot be written; it
// runs on the calling thread or, after a pause, on a worker.
void send_chat_message(AppContext& app, std::string message, knowledge::HintLookupConfig hints, SendDone done);
// The same, waited for on the calling thread (the environment's or the given knowledge-base settings).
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
// Sends the queue oldest first through send_chat_message with a 500 ms timer pause after each send;
// flushes never overlap (a later one waits its turn, holding no thread, then looks at the connection
// and the queue afresh). `done` gets the rows found when it began.
void flush_offline_queue(AppContext& app, knowledge::HintLookupConfig hints, Done<std::uint64_t> done);
// The same, waited for on the calling thread.
Result<std::uint64_t> flush_offline_queue(AppContext& app);
Result<std::uint64_t> flush_offline_queue(AppContext& app, const knowledge::HintLookupConfig& hints);

// ---- agent mode, model, stop ----------------------------------------------------------------------

// The setters answer through `done` (after the 200 ms timer pause when the daemon had to be started).
std::string get_agent_mode(AppContext& app);
void set_agent_mode(AppContext& app, const std::string& mode, Done<std::string> done);
std::string get_current_model(AppContext& app);
void set_model(AppContext& app, const std::string& model, Done<std::string> done);
OrderedJson available_models();
OrderedJson agent_status(AppContext& app);
Status stop_all_agents(AppContext& app);

// ---- local model ----------------------------------------------------------------------------------

Result<std::string> set_ollama_config(AppContext& app, const std::optional<std::string>& endpoint,
                                      const std::optional<std::string>& model);
// Answers through `done`, 500 ms after a daemon start when there was no connection.
void local_query(AppContext& app, const std::string& message, Done<std::string> done);

// Runs start(done) and waits on the calling thread until done was called (or dropped uncalled).
template <class T, class Start>
Result<T> wait_for_result(Start&& start) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    // A continuation dropped uncalled (its pool stopped) breaks the promise.
    start(Done<T>([promise](Result<T> r) { promise->set_value(std::move(r)); }));
    try {
        return future.get();
    } catch (const std::future_error&) {
        return Err{"Vorgang abgebrochen"};
    }
}

}  // namespace velmora::bridge
