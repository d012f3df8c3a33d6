// Store operations on the one connection. Each runs while the caller holds the Database lock
// (pass the locked connection), prepares its statements for the call, and answers SQLite's own
// error text unchanged. None throws on a statement error, so none poisons the lock. Take the lock
// with with_lock, which also turns an allocation failure into an ordinary error:
//
//   auto session = store::with_lock(db, [&](sqlite::Connection& c) { return store::get_session(c, id); });
#pragma once

#include "core/uuid.hpp"

#include "db/database.hpp"
#include "db/records.hpp"
#include "db/sqlite.hpp"

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::store {

// Runs `f(connection)` under the Database lock; a poisoned lock answers its error text. Running out
// of memory (a huge reply, a huge row) is an ordinary failure answered with its text: it is caught
// here, before it could unwind through the guard, so it never poisons the lock. Every store command
// takes the lock through this function.
template <class F>
auto with_lock(Database& db, F&& f) -> decltype(f(std::declval<sqlite::Connection&>())) {
    auto guard = db.lock();
    if (!guard) return Err{guard.error()};
    try {
        return f(**guard);
    } catch (const std::bad_alloc& e) {
        return Err{e.what()};
    } catch (const std::length_error& e) {
        return Err{e.what()};
    }
}

using velmora::new_uuid_v4;

// Settings
Result<std::optional<std::string>> get_setting(sqlite::Connection& conn, const std::string& key);
Status set_setting(sqlite::Connection& conn, const std::string& key, const std::string& value);
Result<std::vector<std::pair<std::string, std::string>>> list_settings(sqlite::Connection& conn);

// Sessions
Result<std::optional<Session>> get_session(sqlite::Connection& conn, const std::string& id);
// Renews updated_at (local time); never writes working_dir or created_at. A missing row is no error.
Status update_session(sqlite::Connection& conn, const Session& session);
Status insert_session(sqlite::Connection& conn, const Session& session);
Result<std::vector<Session>> list_sessions(sqlite::Connection& conn, const std::optional<std::string>& working_dir,
                                           std::int64_t limit);
// Deletes the session's messages and the session, in one transaction.
Status delete_session(sqlite::Connection& conn, const std::string& id);
// Replaces the four figures and stamps updated_at in UTC.
Status update_session_stats(sqlite::Connection& conn, const std::string& id, std::int64_t token_input,
                            std::int64_t token_output, double cost_usd, std::int32_t message_count);

// Chat messages
Status save_message(sqlite::Connection& conn, const ChatMessage& message);
Result<std::vector<ChatMessage>> load_messages(sqlite::Connection& conn, const std::string& session_id);
// The same rows with the same type rules, written straight into the reply's JSON array text.
Result<std::string> load_messages_json(sqlite::Connection& conn, const std::string& session_id);
// A page of the same rows: {"total": the session's count, "offset": the first row's index,
// "messages": at most `limit` rows from there}; without an offset, the last `limit` rows.
Result<std::string> load_message_page_json(sqlite::Connection& conn, const std::string& session_id,
                                           std::optional<std::uint64_t> offset, std::uint64_t limit);
// The length of the first `count` messages' texts in UTF-16 units (as the UI counts characters):
// what a page from the end leaves out, so that the UI's estimates can count the messages it has not
// read. It reads every one of those texts, so the UI asks for it apart from the page it shows.
Result<std::uint64_t> leading_content_units(sqlite::Connection& conn, const std::string& session_id,
                                            std::uint64_t count);
Status clear_messages(sqlite::Connection& conn, const std::string& session_id);
// Folds all but the `keep_last` newest messages into one system summary; returns how many were folded.
Result<std::uint64_t> compact_session(sqlite::Connection& conn, const std::string& session_id, std::uint64_t keep_last);
// The preview of one folded message: at most 200 bytes kept whole, else cut at the first character
// boundary at or after byte 200 and "..." appended.
std::string compaction_preview(const std::string& content);

// File checkpoints
Status create_checkpoint(sqlite::Connection& conn, const std::string& tool_id, const std::string& session_id,
                         const std::string& tool_name, const std::string& file_path, const std::string& content_before);
Status complete_checkpoint(sqlite::Connection& conn, const std::string& tool_id, const std::string& content_after);
Result<std::optional<Checkpoint>> get_checkpoint(sqlite::Connection& conn, const std::string& tool_id);
Result<std::vector<Checkpoint>> list_checkpoints(sqlite::Connection& conn, const std::string& session_id);
// The same rows and order without reading the contents: a list of big checkpoints would otherwise
// read every content only to drop it, holding the lock meanwhile.
Result<std::vector<CheckpointSummary>> list_checkpoint_summaries(sqlite::Connection& conn,
                                                                 const std::string& session_id);
Status accept_checkpoint(sqlite::Connection& conn, const std::string& tool_id);
Status reject_checkpoint(sqlite::Connection& conn, const std::string& tool_id);
// Marks the change as completed without keeping its new content (too big to keep).
Status complete_checkpoint_without_content(sqlite::Connection& conn, const std::string& tool_id);

// A change that began without a checkpoint, and why: the file was not text, too big, unreadable or
// changing while read. Newer than any checkpoint of the same tool id while it exists: storing a
// checkpoint for that id removes it.
struct CheckpointGap {
    std::string file_path;
    std::string reason;
};
Status record_checkpoint_gap(sqlite::Connection& conn, const std::string& tool_id, const std::string& file_path,
                             const std::string& reason);
Result<std::optional<CheckpointGap>> get_checkpoint_gap(sqlite::Connection& conn, const std::string& tool_id);
// The user's answer for such a change: "Änderung kann nicht rückgängig gemacht werden: {path} {reason}".
std::string cannot_undo_text(const CheckpointGap& gap);

// Projects
Result<std::vector<Project>> list_projects(sqlite::Connection& conn);
Status save_project(sqlite::Connection& conn, const Project& project);
Status delete_project(sqlite::Connection& conn, const std::string& id);

// Monitor events
Status save_monitor_event(sqlite::Connection& conn, const MonitorEvent& event);
Result<std::vector<MonitorEvent>> load_monitor_events(sqlite::Connection& conn, std::int64_t limit);
Result<std::vector<MonitorEvent>> load_monitor_events_by_type(sqlite::Connection& conn, const std::string& event_type,
                                                              std::int64_t limit);
// Counts, then deletes every row; returns the count.
Result<std::int64_t> clear_all_monitor_events(sqlite::Connection& conn);
Result<std::vector<std::pair<std::string, std::int64_t>>> get_monitor_stats(sqlite::Connection& conn);

// Statistics
Result<DbStats> get_db_stats(sqlite::Connection& conn);

}  // namespace velmora::store
