// Command adapters of the context and memory subsystem: typed arguments in, plain operation, reply out.
#include "context/context_commands.hpp"

#include "context/compaction_archive.hpp"
#include "context/file_access.hpp"
#include "context/memory_store.hpp"
#include "context/patterns.hpp"
#include "context/sticky_context.hpp"
#include "db/database.hpp"
#include "db/store.hpp"

namespace velmora {

namespace {

// Turns command calls into context operations: an adapter reads its typed arguments by name, runs
// one operation and converts the outcome into a Reply. Operations that need storage get the
// Database from db_of, whose temporary pointer keeps it alive until the call's full expression
// ends. Results pass through to_reply, lists through list_reply, and the rest build their reply by
// hand. The file search and path commands work from the directory that working_dir reads from the
// settings.
std::shared_ptr<Database> db_of(Call& call) { return call.service<Database>("db"); }

// An error becomes an error reply; an empty list becomes [] and not null. The item type needs a
// to_json for OrderedJson.
template <class T>
Reply list_reply(Result<std::vector<T>>&& r) {
    if (!r) return Reply::error(r.error());
    OrderedJson arr = OrderedJson::array();
    for (const auto& item : *r) arr.push_back(OrderedJson(item));
    return Reply::value(arr);
}

// The `working_dir` setting, read under the lock and released before any file-system work; "."
// when it is missing or cannot be read.
std::string working_dir(Call& call) {
    // Uses find instead of db_of, so a missing Database falls back to "." like the other failures
    // here.
    auto db = call.app.services.find<Database>();
    if (!db) return ".";
    auto conn = db->lock();
    if (!conn) return ".";
    auto value = store::get_setting(conn->get(), "working_dir");
    // The value has two layers: the outer one is empty when the read failed, the inner one when
    // the setting is missing. A setting stored as an empty string passes both tests and is
    // returned as it is.
    if (!value || !*value) return ".";
    return **value;
}

}  // namespace

Reply cmd_load_memory(Call& call) { return to_reply(context::load_memory(*db_of(call))); }

Reply cmd_get_sticky_memory_entries(Call& call) { return list_reply(context::get_sticky_memory_entries(*db_of(call))); }

Reply cmd_save_memory_entry(Call& call) {
    // The whole entry arrives as one object argument and is converted before the database is
    // touched.
    auto entry = call.args.get<context::MemoryEntry>("entry");
    return to_reply(context::save_memory_entry(*db_of(call), entry));
}

Reply cmd_delete_memory_entry(Call& call) {
    auto id = call.args.get<std::string>("id");
    return to_reply(context::delete_memory_entry(*db_of(call), id));
}

Reply cmd_list_memory_entries(Call& call) { return list_reply(context::list_all_memory_entries(*db_of(call))); }

Reply cmd_get_autoload_memory(Call& call) { return list_reply(context::get_autoload_memory(*db_of(call))); }

Reply cmd_save_pattern(Call& call) {
    auto pattern = call.args.get<context::Pattern>("pattern");
    return to_reply(context::save_pattern(*db_of(call), pattern));
}

// Has three outcomes, which to_reply is not used for here: a failed lookup is an error, no match
// is a null reply, and a match is sent as an object.
Reply cmd_detect_issue(Call& call) {
    auto message = call.args.get<std::string>("errorMessage");
    auto ctx = call.args.get<std::string>("context");
    auto found = context::detect_issue(*db_of(call), message, ctx);
    if (!found) return Reply::error(found.error());
    if (!*found) return Reply::null();
    return Reply::value(OrderedJson(**found));
}

Reply cmd_get_sticky_context(Call& call) { return to_reply(context::get_sticky_context(*db_of(call))); }

Reply cmd_set_sticky_context(Call& call) {
    auto key = call.args.get<std::string>("key");
    auto value = call.args.get<std::string>("value");
    // The priority may be left out; the empty optional is passed on, so the choice of a default
    // stays with set_sticky_context.
    auto priority = call.args.opt<std::int32_t>("priority");
    return to_reply(context::set_sticky_context(*db_of(call), key, value, priority));
}

Reply cmd_remove_sticky_context(Call& call) {
    auto key = call.args.get<std::string>("key");
    return to_reply(context::remove_sticky_context(*db_of(call), key));
}

Reply cmd_get_project_context(Call& call) {
    auto session_id = call.args.get<std::string>("sessionId");
    // The operation returns a plain value, so this command has no error reply for an unreadable
    // archive: the caller sees empty lists, the same as for a session never archived.
    return Reply::value(OrderedJson(context::get_project_context(*db_of(call), session_id)));
}

Reply cmd_extract_context_before_compacting(Call& call) {
    auto session_id = call.args.get<std::string>("sessionId");
    // messagesJson is a string that holds JSON, not an array argument. It is parsed inside the
    // operation, and text that is no JSON array comes back as an error reply.
    auto messages = call.args.get<std::string>("messagesJson");
    return to_reply(context::extract_context_before_compacting(*db_of(call), session_id, messages));
}

// Replies with an error when the row cannot be stored, so the caller can tell a logged failure
// from a lost one.
Reply cmd_log_context_failure(Call& call) {
    auto session_id = call.args.get<std::string>("sessionId");
    auto type = call.args.get<std::string>("contextType");
    auto expected = call.args.get<std::string>("expected");
    auto actual = call.args.get<std::string>("actual");
    return to_reply(context::log_context_failure(*db_of(call), session_id, type, expected, actual));
}

Reply cmd_get_full_context(Call& call) {
    // Without a sessionId the reply holds the critical context alone; with one, the session's
    // project context is added if it has any.
    auto session_id = call.args.opt<std::string>("sessionId");
    return to_reply(context::get_full_context(*db_of(call), session_id));
}

Reply cmd_list_sticky_context(Call& call) { return list_reply(context::list_sticky_context(*db_of(call))); }

Reply cmd_fuzzy_search_files(Call& call) {
    auto query = call.args.get<std::string>("query");
    // The base is copied out and the lock released before the search, so a slow directory walk
    // does not block other database users.
    const std::string base = working_dir(call);
    OrderedJson arr = OrderedJson::array();
    // The search returns its matches without an error path; no match gives an empty array.
    for (const auto& m : context::fuzzy_search_files(base, query)) arr.push_back(OrderedJson(m));
    return Reply::value(arr);
}

Reply cmd_resolve_file_path(Call& call) {
    auto relative = call.args.get<std::string>("relativePath");
    // Uses the same base as the file search, so both commands refer to one directory as long as
    // the setting is unchanged.
    const std::string base = working_dir(call);
    return to_reply(context::resolve_file_path(base, relative));
}

// Passes filePath on as it came, without the working_dir base that the two commands above use. An
// absent lineRange is handed over as an empty optional.
Reply cmd_read_file_content(Call& call) {
    auto path = call.args.get<std::string>("filePath");
    auto range = call.args.opt<std::string>("lineRange");
    return to_reply(context::read_file_content(path, range));
}

}  // namespace velmora
