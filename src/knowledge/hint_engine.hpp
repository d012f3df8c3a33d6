// The hint engine: knowledge-base extracts put in front of the agent without being asked.
// Per-message hints follow the conversation's SessionTopic and never make a send fail; session
// hints for a project are cached for 60 s in the process-wide HintCache.
#pragma once

#include "core/result.hpp"
#include "knowledge/mysql_client.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::knowledge {

// One row of the two hint statements.
struct HintRow {
    std::int64_t id = 0;
    std::string category;
    std::string title;
    std::string content_preview;
    std::optional<std::string> tags;
    double relevance = 0;
};

// "<knowledge-hints>" ... "</knowledge-hints>", lines joined with "\n", no final newline.
std::string format_hint_block(const std::vector<HintRow>& rows);

// Session-hint texts by query key, each stamped on the monotonic clock.
class HintCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kCapacity = 100;
    static constexpr std::chrono::seconds kTimeToLive{60};

    explicit HintCache(std::function<Clock::time_point()> now = [] { return Clock::now(); }) : now_(std::move(now)) {}

    // The stored text when the key was stored less than kTimeToLive ago; an older entry stays in place.
    std::optional<std::string> lookup(const std::string& key);
    // hint_cache_insert: at capacity the entry stored longest ago goes first (on equal times the
    // first met in key order), then (text, now) is stored under key, replacing an equal key.
    void insert(const std::string& key, std::string text);
    // Removes every entry and gives their number.
    std::size_t clear();
    std::size_t size();

private:
    std::mutex mutex_;
    std::function<Clock::time_point()> now_;
    std::map<std::string, std::pair<std::string, Clock::time_point>> entries_;
};

// The process-wide cache, created empty on first use.
HintCache& hint_cache();

// Where the hint lookups connect and how long they may take: the connection must be had within
// `deadline`; the attempt itself ends through its own connect/read/write time-outs (the connect
// bound a little past the deadline, so the deadline decides and an abandoned attempt still ends
// soon after); every statement is bounded by bounds.statement.
struct HintLookupConfig {
    mysql::Settings settings;
    mysql::Bounds bounds{std::chrono::seconds(5), std::chrono::seconds(30)};
    std::chrono::milliseconds deadline{3000};
};
HintLookupConfig hint_config_from_env();

// The send pipeline's hint step: gives back the context to send (unchanged when there are no hints;
// the hint block alone when the context is absent or empty; else context + "\n\n" + block).
// Never fails; prints its own lines, "💡 KB-Hints an Context angehängt (~{b} Bytes)" included.
std::optional<std::string> smart_hints_for_message(const std::string& message,
                                                   const std::optional<std::string>& context);
std::optional<std::string> smart_hints_for_message(const std::string& message,
                                                   const std::optional<std::string>& context,
                                                   const HintLookupConfig& cfg);

// Hints for a project name (optional) plus general error workarounds: a hint block, the empty text,
// or the client's error text when the statement failed. Cached for 60 s.
Result<std::string> fetch_session_hints(const std::optional<std::string>& project_name);
Result<std::string> fetch_session_hints(const std::optional<std::string>& project_name, const HintLookupConfig& cfg,
                                        HintCache& cache);

// The session-start hint step of the sticky-context initialisation, given what fetch_session_hints
// (or the context's own source) gave: an error printed as "⚠️ Proaktive Hints Fehler (ignoriert): {}"
// and dropped, a non-empty text printed as "📋 Proaktive Session-Hints: {n} Bytes". Gives the hint
// text, or the empty text for no hints.
std::string session_start_hints(Result<std::string> fetched);

// "Keywords: {} | Shown: {} | Messages: {} | Project: {}" read under the SessionTopic lock.
std::string kb_session_status();
// reset_session_topic(), then "Session-Topic zurückgesetzt".
std::string reset_kb_session();
// Empties the cache, prints "🗑️ KB-Cache invalidiert ({n} Eintraege geloescht)", gives
// "{n} Cache-Eintraege geloescht".
std::string invalidate_kb_cache(HintCache& cache);

// The search terms and project of the per-message step, exposed for the schedule tests: updates
// the SessionTopic and gives whether this message is a lookup message and its query text.
struct TopicStep {
    bool lookup = false;
    std::string query;
    std::optional<std::string> project;
};
TopicStep advance_session_topic(const std::string& message);

}  // namespace velmora::knowledge
