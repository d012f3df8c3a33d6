// The offline queue: chat messages kept in the local database while the bridge is away, sent later
// through the send pipeline.
#pragma once

#include "bridge/completion.hpp"
#include "core/app_context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "knowledge/hint_engine.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bridge {

struct QueuedMessage {
    std::string id;
    std::string message;
    std::optional<std::string> session_id;
    std::string created_at;
};
void to_json(OrderedJson& j, const QueuedMessage& q);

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

}  // namespace velmora::bridge
