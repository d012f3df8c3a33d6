// The send pipeline: one chat message to the daemon with its context, knowledge hints and the agent
// session to resume.
#pragma once

#include "bridge/completion.hpp"
#include "core/app_context.hpp"
#include "core/result.hpp"
#include "knowledge/hint_engine.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace velmora::bridge {

inline constexpr const char* kMessageSentReply = "Nachricht gesendet. Antwort folgt über Events.";
// Pause after a daemon had to be started before the message goes out.
inline constexpr std::chrono::milliseconds kSendSettle{200};

using SendDone = Done<std::string>;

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

}  // namespace velmora::bridge
