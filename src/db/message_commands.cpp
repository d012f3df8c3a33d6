// Chat message commands and compaction.
#include "db/message_commands.hpp"

#include "db/command_support.hpp"
#include "db/json_writer.hpp"
#include "db/store.hpp"

#include <cstdint>

namespace velmora {

namespace dbcmd {

Status save_message(Database& db, const ChatMessage& message) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::save_message(c, message); });
}

Result<std::vector<ChatMessage>> load_messages(Database& db, const std::string& session_id) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::load_messages(c, session_id); });
}

Status clear_messages(Database& db, const std::string& session_id) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::clear_messages(c, session_id); });
}

Result<std::uint64_t> compact_session(Database& db, const std::string& session_id,
                                      std::optional<std::uint64_t> keep_last) {
    return store::with_lock(db, [&](sqlite::Connection& conn) {
        auto folded = store::compact_session(conn, session_id, keep_last.value_or(30));
        if (folded && *folded > 0)
            std::cout << "📦 Session " << session_id << " kompaktiert: " << *folded << " Nachrichten zusammengefasst"
                      << std::endl;
        return folded;
    });
}

}  // namespace dbcmd

Reply cmd_save_message(Call& call) {
    auto message = call.args.get<ChatMessage>("message");
    return to_reply(dbcmd::save_message(*detail::database_of(call), message));
}

Reply cmd_load_messages(Call& call) {
    auto session_id = call.args.get<std::string>("sessionId");
    // Written straight from the rows: a long session's reply is tens of MB.
    auto text = store::with_lock(*detail::database_of(call),
                                 [&](sqlite::Connection& c) { return store::load_messages_json(c, session_id); });
    if (!text) return Reply::error(text.error());
    return Reply::raw_json(std::move(text).value());
}

// An internal helper of the message view: the session's count and a page of its messages, so that a
// long session shows its end before the rest has been read.
Reply cmd_load_message_page(Call& call) {
    constexpr std::uint64_t kMaxPage = 2000;
    auto session_id = call.args.get<std::string>("sessionId");
    auto offset = call.args.opt<std::uint64_t>("offset");
    auto limit = call.args.get<std::uint64_t>("limit");
    if (limit == 0 || limit > kMaxPage) return Reply::error("limit muss zwischen 1 und 2000 liegen");
    auto text = store::with_lock(*detail::database_of(call), [&](sqlite::Connection& c) {
        return store::load_message_page_json(c, session_id, offset, limit);
    });
    if (!text) return Reply::error(text.error());
    return Reply::raw_json(std::move(text).value());
}

// An internal helper of the message view: the text length of a long session's first `count`
// messages, those a page from its end leaves out, for the estimates over the whole session.
Reply cmd_message_text_length(Call& call) {
    auto session_id = call.args.get<std::string>("sessionId");
    auto count = call.args.get<std::uint64_t>("count");
    if (count > static_cast<std::uint64_t>(INT64_MAX)) return Reply::error("count ist zu groß");
    return to_reply(store::with_lock(*detail::database_of(call), [&](sqlite::Connection& c) {
        return store::leading_content_units(c, session_id, count);
    }));
}

Reply cmd_clear_messages(Call& call) {
    auto session_id = call.args.get<std::string>("sessionId");
    return to_reply(dbcmd::clear_messages(*detail::database_of(call), session_id));
}

Reply cmd_compact_session(Call& call) {
    auto session_id = call.args.get<std::string>("sessionId");
    auto keep_last = call.args.opt<std::uint64_t>("keepLast");
    return to_reply(dbcmd::compact_session(*detail::database_of(call), session_id, keep_last));
}

}  // namespace velmora
