// Knowledge command adapters: typed arguments in, the plain operations of src/knowledge, replies out.
// The commands that talk to the knowledge server read their arguments on the dispatcher's worker
// and do the server work on the knowledge pool, answering from there.
#include "knowledge/knowledge_commands.hpp"

#include "db/database.hpp"
#include "knowledge/error_patterns.hpp"
#include "knowledge/error_tracker.hpp"
#include "knowledge/hint_engine.hpp"
#include "knowledge/keywords.hpp"
#include "knowledge/knowledge_pool.hpp"
#include "knowledge/knowledge_store.hpp"
#include "knowledge/tool_hints.hpp"

#include <exception>
#include <iostream>

namespace velmora {

namespace {

// Adapts knowledge commands to the dispatcher by reading typed arguments, calling the matching
// operation and turning its result into a Reply. Error tracking works on the application's
// Database and answers directly, as do keyword extraction and the cache and session commands.
// Commands that need the knowledge server read their arguments and build their configuration
// first, then pass a closure holding copies to answer_from_knowledge_pool, which returns a
// deferred Reply while a pool thread sends the real one. Lists go through list_reply, where a
// failure becomes an error reply and an empty result an empty array.
template <class T>
Reply list_reply(Result<std::vector<T>>&& r) {
    // The error has to be handled before value() is read below.
    if (!r) return Reply::error(r.error());
    OrderedJson out = OrderedJson::array();
    for (const auto& item : r.value()) out.push_back(OrderedJson(item));
    return Reply::value(out);
}

// Arguments common to the two tool-hint commands, held as owned strings so that a pool task can
// keep them after the handler has returned.
struct ToolArgs {
    std::string tool;
    std::optional<std::string> command;
    std::optional<std::string> context;
};

// Only the tool is required; an absent command or context stays an empty optional and is passed on
// as such. The braces evaluate left to right, so the tool is read first.
ToolArgs tool_args(Call& call) {
    return {call.args.get<std::string>("tool"), call.args.opt<std::string>("command"),
            call.args.opt<std::string>("context")};
}

// Hands `work` (a copyable function giving the Reply) to the knowledge pool and answers the call
// from there: the dispatcher's worker is free again at once, so a server that never answers holds
// only knowledge threads. An exception escaping `work` is answered as the dispatcher answers one
// escaping a handler.
template <class Work>
Reply answer_from_knowledge_pool(Call& call, Work work) {
    // The reply function is taken before the task is posted, since the task may start at once and
    // needs it to answer.
    ReplyFn reply = call.defer();
    // The closure owns the reply function, the work and a copy of the command name, and does not
    // refer to call, because it can run after the handler has returned. It is not mutable, so work
    // must be callable as const.
    knowledge::post_knowledge_task([reply, work = std::move(work), name = std::string(call.command)] {
        try {
            reply(work());
        } catch (const std::exception& e) {
            std::cerr << "❌ Befehl " << name << " fehlgeschlagen: " << e.what() << std::endl;
            reply(Reply::error("Interner Fehler in `" + name + "`: " + e.what()));
        } catch (...) {
            // An exception not derived from std::exception carries no text to read, so only the
            // command name is reported.
            std::cerr << "❌ Befehl " << name << " fehlgeschlagen" << std::endl;
            reply(Reply::error("Interner Fehler in `" + name + "`"));
        }
    });
    // The pool thread may already have answered by now; this value only tells the dispatcher that
    // the answer does not come from the handler's return.
    return Reply::deferred();
}

}  // namespace

// Runs entirely on the calling thread: it uses the local Database service and not the knowledge
// server, so no pool task is needed.
Reply cmd_track_error(Call& call) {
    auto hash = call.args.get<std::string>("errorHash");
    auto message = call.args.get<std::string>("errorMessage");
    auto tool = call.args.get<std::string>("tool");
    auto db = call.service<Database>("dbState");
    return to_reply(knowledge::track_error(*db, hash, message, tool));
}

Reply cmd_set_error_kb_pattern(Call& call) {
    auto hash = call.args.get<std::string>("errorHash");
    auto id = call.args.get<std::int64_t>("kbPatternId");
    auto db = call.service<Database>("dbState");
    return to_reply(knowledge::set_error_kb_pattern(*db, hash, id));
}

Reply cmd_get_error_stats(Call& call) {
    // The default stands in only for an absent limit; an explicit 0 is passed on as 0.
    auto limit = call.args.opt<std::uint64_t>("limit").value_or(20);
    auto db = call.service<Database>("dbState");
    return to_reply(knowledge::get_error_stats(*db, limit));
}

Reply cmd_search_knowledge(Call& call) {
    auto query = call.args.get<std::string>("query");
    auto category = call.args.opt<std::string>("category");
    auto limit = call.args.opt<std::uint64_t>("limit").value_or(20);
    // The capture initialiser runs here, before the task is queued, so the configuration is the
    // one in force when the command arrived, even if the task has to wait for a free pool thread.
    return answer_from_knowledge_pool(call, [cfg = knowledge::knowledge_config_from_env(), query, category, limit] {
        return list_reply(knowledge::search_knowledge(cfg, query, category, limit));
    });
}

// Tells three outcomes apart: a failed lookup gives an error, a successful lookup without an entry
// gives null, and a found entry gives its JSON form.
Reply cmd_get_knowledge(Call& call) {
    auto id = call.args.get<std::int64_t>("id");
    return answer_from_knowledge_pool(call, [cfg = knowledge::knowledge_config_from_env(), id] {
        auto r = knowledge::get_knowledge(cfg, id);
        if (!r) return Reply::error(r.error());
        // r is a Result around an optional, so the Result is checked first and the optional
        // second; the double dereference below relies on both checks.
        if (!r->has_value()) return Reply::null();
        return Reply::value(OrderedJson(**r));
    });
}

Reply cmd_save_knowledge(Call& call) {
    // The entry is converted here and not in the task, so a conversion failure arises in the
    // handler before anything is queued.
    auto entry = call.args.get<knowledge::NewKnowledge>("entry");
    return answer_from_knowledge_pool(call, [cfg = knowledge::knowledge_config_from_env(), entry] {
        return to_reply(knowledge::save_knowledge(cfg, entry));
    });
}

Reply cmd_get_knowledge_categories(Call& call) {
    return answer_from_knowledge_pool(call, [cfg = knowledge::knowledge_config_from_env()] {
        return list_reply(knowledge::get_knowledge_categories(cfg));
    });
}

Reply cmd_get_recent_knowledge(Call& call) {
    auto category = call.args.opt<std::string>("category");
    // Ten entries by default, against twenty for a search.
    auto limit = call.args.opt<std::uint64_t>("limit").value_or(10);
    return answer_from_knowledge_pool(call, [cfg = knowledge::knowledge_config_from_env(), category, limit] {
        return list_reply(knowledge::get_recent_knowledge(cfg, category, limit));
    });
}

// Even a mere connection test goes to the pool, as waiting for an unresponsive server would
// otherwise hold the dispatcher's worker.
Reply cmd_test_knowledge_connection(Call& call) {
    return answer_from_knowledge_pool(call, [cfg = knowledge::knowledge_config_from_env()] {
        return to_reply(knowledge::test_knowledge_connection(cfg));
    });
}

Reply cmd_get_tool_hints(Call& call) {
    // tool_args runs while the capture is built, on the handler's thread; the task itself sees
    // only the copy a.
    return answer_from_knowledge_pool(call, [cfg = knowledge::knowledge_config_from_env(), a = tool_args(call)] {
        return list_reply(knowledge::query_tool_hints(cfg, a.tool, a.command, a.context));
    });
}

// Makes the same query as cmd_get_tool_hints but answers with one formatted text block instead of
// a JSON array. The tool name is used twice, for the query and for the block.
Reply cmd_format_tool_hints(Call& call) {
    return answer_from_knowledge_pool(call, [cfg = knowledge::knowledge_config_from_env(), a = tool_args(call)] {
        auto r = knowledge::query_tool_hints(cfg, a.tool, a.command, a.context);
        if (!r) return Reply::error(r.error());
        return Reply::value(Json(knowledge::format_tool_hint_block(a.tool, r.value())));
    });
}

// Pure text work without a server or a lock, so it answers directly.
Reply cmd_extract_message_keywords(Call& call) {
    auto message = call.args.get<std::string>("message");
    return Reply::value(Json(knowledge::extract_keywords(message)));
}

Reply cmd_get_session_hints(Call& call) {
    auto project = call.args.opt<std::string>("projectName");
    // Uses the hint configuration, which adds a connection deadline to the settings and bounds.
    return answer_from_knowledge_pool(call, [cfg = knowledge::hint_config_from_env(), project] {
        // This is the same process-wide cache that cmd_invalidate_kb_cache empties, so hints are
        // fetched anew after an invalidation.
        return to_reply(knowledge::fetch_session_hints(project, cfg, knowledge::hint_cache()));
    });
}

// The occurrence count comes from the caller and is passed on unchanged; nothing here looks it up
// in the local error records.
Reply cmd_auto_save_error_pattern(Call& call) {
    auto hash = call.args.get<std::string>("errorHash");
    auto message = call.args.get<std::string>("errorMessage");
    auto tool = call.args.get<std::string>("tool");
    auto count = call.args.get<std::int32_t>("occurrenceCount");
    return answer_from_knowledge_pool(call, [cfg = knowledge::knowledge_config_from_env(), hash, message, tool, count] {
        return to_reply(knowledge::auto_save_error_pattern(cfg, hash, message, tool, count));
    });
}

// Empties only the cached session hints; the conversation's SessionTopic is left to
// cmd_reset_kb_session.
Reply cmd_invalidate_kb_cache(Call& call) {
    (void)call;
    return Reply::value(Json(knowledge::invalidate_kb_cache(knowledge::hint_cache())));
}

// Resets the topic but leaves cached session hints in place, so a full fresh start takes both
// commands.
Reply cmd_reset_kb_session(Call& call) {
    (void)call;
    return Reply::value(Json(knowledge::reset_kb_session()));
}

Reply cmd_get_kb_session_status(Call& call) {
    (void)call;
    return Reply::value(Json(knowledge::kb_session_status()));
}

}  // namespace velmora
