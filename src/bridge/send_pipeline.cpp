// The send pipeline: one chat message from the page to the daemon's "message" line, with the
// context block, the knowledge hints and the agent session to resume. It answers as soon as the
// line is written; the agent's answer comes back as events through the bridge reader. The pause
// after a daemon start is a timer of the runtime, so no worker waits through it.
#include "bridge/send_pipeline.hpp"

#include "bridge/reach_bridge.hpp"
#include "bridge/request_lines.hpp"
#include "context/context_block.hpp"
#include "core/debug_notation.hpp"
#include "core/utf8.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"
#include "db/store.hpp"

#include <iostream>

namespace velmora::bridge {

std::optional<std::string> find_resume_session_id(AppContext& app) {
    auto db = app.services.find<Database>();
    if (!db) return std::nullopt;
    auto found = store::with_lock(*db, [](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
        // Stamps carry different offsets (update_session_stats writes UTC, everything else local
        // time), so text order is not time order: order by the instant each stamp names.
        auto st = conn.prepare(
            "SELECT id, claude_session_id, title, working_dir, message_count, token_input, token_output, "
            "cost_usd, status, created_at, updated_at, last_message FROM sessions WHERE status = 'active' "
            "ORDER BY julianday(updated_at) DESC, updated_at DESC LIMIT 1");
        if (!st) return Err{st.error()};
        auto stepped = st->step();
        if (!stepped) return Err{stepped.error()};
        if (!*stepped) return std::optional<std::string>();
        // The whole row must read as a session; only its agent-side id is used.
        sqlite::Row r(*st);
        r.text(0);
        std::optional<std::string> id = r.opt_text(1);
        r.text(2);
        r.opt_text(3);
        r.int64(4);
        r.int64(5);
        r.int64(6);
        r.real(7);
        r.text(8);
        r.text(9);
        r.text(10);
        r.opt_text(11);
        if (!r.ok()) return Err{*r.error()};
        return id;
    });
    if (!found) return std::nullopt;
    std::optional<std::string> id = std::move(*found);
    if (id) std::cout << "🔗 Session fortsetzen mit Claude-ID: " << quoted_debug_optional(id) << std::endl;
    return id;
}

namespace {

// Steps 3 to 7: context block, hints, resume id, the "message" line.
Result<std::string> write_message(AppContext& app, const std::string& message,
                                  const knowledge::HintLookupConfig& hints) {
    std::optional<std::string> context = context::build_context_block(app);
    if (context) std::cout << "📌 Sticky Context geladen (~" << context->size() / 4 << " Token)" << std::endl;

    // The hint step joins its block to the context itself and prints its own lines.
    context = knowledge::smart_hints_for_message(message, context, hints);

    std::optional<std::string> resume = find_resume_session_id(app);

    auto sent = send_bridge_request(app, "message", message, context, resume);
    if (!sent) return Err{sent.error()};
    return std::string(kMessageSentReply);
}

}  // namespace

void send_chat_message(AppContext& app, std::string message, knowledge::HintLookupConfig hints, SendDone done) {
    std::cout << "📨 Nachricht empfangen: " << unicode::truncate_bytes_floor(message, 50) << std::endl;
    reach_bridge(
        app, kSendSettle,
        [&app, message = std::move(message), hints = std::move(hints), done = std::move(done)](const Status& reached) {
            if (!reached) return done(Err{reached.error()});
            done(write_message(app, message, hints));
        });
}

Result<std::string> send_chat_message(AppContext& app, const std::string& message) {
    return send_chat_message(app, message, knowledge::hint_config_from_env());
}

Result<std::string> send_chat_message(AppContext& app, const std::string& message,
                                      const knowledge::HintLookupConfig& hints) {
    return wait_for_result<std::string>(
        [&](SendDone done) { send_chat_message(app, message, hints, std::move(done)); });
}

}  // namespace velmora::bridge
