// The conversation topic the per-message hints follow: one process-wide SessionTopic behind its own
// mutex, plus reset_session_topic() which the bridge calls on every ensure step.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::knowledge {

inline constexpr std::size_t kTopicMaxKeywords = 20;
inline constexpr std::size_t kTopicMaxShownIds = 30;

struct SessionTopic {
    std::vector<std::string> keywords;    // each once, oldest first, at most 20
    std::vector<std::int64_t> shown_ids;  // ids already put into a hint block, oldest first, at most 30
    std::optional<std::string> project;   // last project detected in a message
    std::uint32_t message_count = 0;      // messages since the last reset or project change

    // Appends the keywords not yet held, then keeps the newest kTopicMaxKeywords.
    void add_keywords(const std::vector<std::string>& words);
    // Appends ids, then keeps the newest kTopicMaxShownIds.
    void add_shown_ids(const std::vector<std::int64_t>& ids);
    bool was_shown(std::int64_t id) const;
};

// Runs fn with the process-wide topic under its mutex. fn must not block on the network.
void with_session_topic(const std::function<void(SessionTopic&)>& fn);

// A copy of the current topic, taken under the mutex.
SessionTopic session_topic_snapshot();

// Empties keywords and shown ids, clears the project, sets the counter to 0 and prints
// "🔄 Session-Topic zurückgesetzt (Smart Hints v2)".
void reset_session_topic();

}  // namespace velmora::knowledge
