// The four synchronous checkpoint commands: accept, reject (restore the old content), list and
// rewind. They hold the Database lock for their whole run, file writes included.
#include "db/command_support.hpp"
#include "db/db_commands.hpp"
#include "db/file_restore.hpp"
#include "db/store.hpp"

namespace velmora {

namespace dbcmd {

namespace {

// The daemon reports the path; a relative one would resolve against our working directory, not
// the agent's, so it is refused. A path holding a NUL byte is left to restore_file, which refuses
// it as no regular file whatever its start.
bool is_relative(const std::string& path) {
    return (path.empty() || path.front() != '/') && path.find('\0') == std::string::npos;
}

}  // namespace

Result<std::string> accept_change(Database& db, const std::string& tool_id) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<std::string> {
        if (auto st = store::accept_checkpoint(conn, tool_id); !st)
            return Err{"Checkpoint akzeptieren fehlgeschlagen: " + st.error()};
        std::cout << "✅ Aenderung akzeptiert: " << tool_id << std::endl;
        return std::string("akzeptiert");
    });
}

Result<std::string> reject_change(Database& db, const std::string& tool_id) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<std::string> {
        // A gap is newer than a checkpoint of the same id: that one describes an earlier change.
        auto gap = store::get_checkpoint_gap(conn, tool_id);
        if (!gap) return Err{"Checkpoint laden fehlgeschlagen: " + gap.error()};
        if (gap->has_value()) return Err{store::cannot_undo_text(**gap)};
        auto found = store::get_checkpoint(conn, tool_id);
        if (!found) return Err{"Checkpoint laden fehlgeschlagen: " + found.error()};
        if (!found->has_value()) return Err{"Checkpoint nicht gefunden: " + tool_id};
        const Checkpoint& cp = **found;
        if (is_relative(cp.file_path))
            return Err{"Datei wiederherstellen fehlgeschlagen: Pfad ist nicht absolut: " + cp.file_path};
        if (auto st = restore_file(cp.file_path, cp.content_before); !st)
            return Err{"Datei wiederherstellen fehlgeschlagen: " + st.error()};
        if (auto st = store::reject_checkpoint(conn, tool_id); !st)
            return Err{"Checkpoint Status-Update fehlgeschlagen: " + st.error()};
        std::cout << "↩️ Aenderung abgelehnt + zurueckgesetzt: " << cp.file_path << " (" << tool_id << ")"
                  << std::endl;
        return "Datei zurueckgesetzt: " + cp.file_path;
    });
}

Result<std::vector<CheckpointSummary>> list_checkpoints(Database& db, const std::string& session_id) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<std::vector<CheckpointSummary>> {
        auto list = store::list_checkpoint_summaries(conn, session_id);
        if (!list) return Err{"Checkpoints laden fehlgeschlagen: " + list.error()};
        return std::move(list).value();
    });
}

Result<std::vector<std::string>> rewind_to_checkpoint(Database& db, const std::string& session_id,
                                                      const std::string& tool_id) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<std::vector<std::string>> {
        auto list = store::list_checkpoints(conn, session_id);
        if (!list) return Err{"Checkpoints laden fehlgeschlagen: " + list.error()};

        // Newest first: from the target on, every older pending or completed checkpoint is restored,
        // so a file touched several times ends with the content before the oldest of those changes.
        // A failed write (a missing directory, a FIFO at the path) is reported and the walk goes on.
        bool reached = false;
        std::vector<std::string> restored;
        for (const auto& cp : *list) {
            if (cp.tool_id == tool_id) reached = true;
            if (!reached) continue;
            if (cp.status != "pending" && cp.status != "completed") continue;
            if (is_relative(cp.file_path)) {
                std::cout << "⚠️ Rewind fehlgeschlagen fuer " << cp.file_path << ": Pfad ist nicht absolut"
                          << std::endl;
                continue;
            }
            if (auto st = restore_file(cp.file_path, cp.content_before); !st) {
                std::cout << "⚠️ Rewind fehlgeschlagen fuer " << cp.file_path << ": " << st.error() << std::endl;
                continue;
            }
            (void)store::reject_checkpoint(conn, cp.tool_id);
            restored.push_back(cp.file_path);
            std::cout << "↩️ Rewind: " << cp.file_path << std::endl;
        }
        if (!reached) {
            if (auto gap = store::get_checkpoint_gap(conn, tool_id); gap && gap->has_value())
                return Err{store::cannot_undo_text(**gap)};
            return Err{"Checkpoint nicht gefunden: " + tool_id};
        }
        std::cout << "↩️ Rewind abgeschlossen: " << restored.size() << " Dateien zurueckgesetzt" << std::endl;
        return restored;
    });
}

}  // namespace dbcmd

Reply cmd_accept_change(Call& call) {
    auto db = detail::database_of(call);
    auto tool_id = call.args.get<std::string>("toolId");
    return to_reply(dbcmd::accept_change(*db, tool_id));
}

Reply cmd_reject_change(Call& call) {
    auto db = detail::database_of(call);
    auto tool_id = call.args.get<std::string>("toolId");
    return to_reply(dbcmd::reject_change(*db, tool_id));
}

Reply cmd_list_checkpoints(Call& call) {
    auto db = detail::database_of(call);
    auto session_id = call.args.get<std::string>("sessionId");
    return to_reply(dbcmd::list_checkpoints(*db, session_id));
}

Reply cmd_rewind_to_checkpoint(Call& call) {
    auto db = detail::database_of(call);
    auto session_id = call.args.get<std::string>("sessionId");
    auto tool_id = call.args.get<std::string>("toolId");
    return to_reply(dbcmd::rewind_to_checkpoint(*db, session_id, tool_id));
}

}  // namespace velmora
