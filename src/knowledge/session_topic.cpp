// Process-wide SessionTopic storage and its bounded-list rules.
#include "knowledge/session_topic.hpp"

#include <algorithm>
#include <iostream>
#include <mutex>

namespace velmora::knowledge {

namespace {

// Holds one topic for the whole process and hands it out only while its mutex is held: to a
// callback, as a copy, or for a reset. The SessionTopic methods take no lock themselves, so calls
// on the shared object belong inside with_session_topic(). Both lists grow at the back and are cut
// at the front.
struct TopicState {
    std::mutex mutex;
    SessionTopic topic;
};

TopicState& state() {
    static TopicState s;
    return s;
}

template <class V>
void keep_newest(V& v, std::size_t limit) {
    // The size test also keeps the unsigned subtraction from wrapping; 23 keywords with limit 20
    // lose the first 3.
    if (v.size() > limit) v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() - limit));
}

}  // namespace

void SessionTopic::add_keywords(const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (std::find(keywords.begin(), keywords.end(), w) == keywords.end()) keywords.push_back(w);
    keep_newest(keywords, kTopicMaxKeywords);
}

void SessionTopic::add_shown_ids(const std::vector<std::int64_t>& ids) {
    shown_ids.insert(shown_ids.end(), ids.begin(), ids.end());
    keep_newest(shown_ids, kTopicMaxShownIds);
}

bool SessionTopic::was_shown(std::int64_t id) const {
    return std::find(shown_ids.begin(), shown_ids.end(), id) != shown_ids.end();
}

void with_session_topic(const std::function<void(SessionTopic&)>& fn) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The mutex is not recursive, so fn must not call back into the three functions that lock it.
    fn(s.topic);
}

SessionTopic session_topic_snapshot() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.topic;
}

void reset_session_topic() {
    {
        // The inner block releases the mutex before the console write.
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.topic = SessionTopic{};
    }
    std::cout << "🔄 Session-Topic zurückgesetzt (Smart Hints v2)" << std::endl;
}

}  // namespace velmora::knowledge
