// The four synchronous checkpoint commands: accept, reject (restore the old content), list and
// rewind. They hold the Database lock for their whole run, file writes included.
#include "db/checkpoint_commands.hpp"

#include "core/regular_file.hpp"
#include "db/command_support.hpp"
#include "db/file_restore.hpp"
#include "db/store.hpp"

#include <unistd.h>

#include <cerrno>
#include <map>

namespace velmora {

namespace dbcmd {

namespace {

// The daemon reports the path; a relative one would resolve against our working directory, not
// the agent's, so it is refused. A path holding a NUL byte is left to restore_file, which refuses
// it as no regular file whatever its start.
bool is_relative(const std::string& path) {
    return (path.empty() || path.front() != '/') && path.find('\0') == std::string::npos;
}

// What the file at a checkpoint's path holds now, compared with the agent's version of the change.
enum class Holding {
    agent_version,  // exactly the content the change left
    missing,        // no file: restoring it destroys nothing
    not_a_file,     // a FIFO, a device, a directory: the restore refuses it anyway
    later_edit,     // something else: edited again since (by the user, another tool, a later change)
    unknown,        // the change's version was never stored (still running, or too big), or the file
                    // cannot be read: no telling what restoring would throw away
};

Holding what_file_holds(const Checkpoint& cp) {
    RegularFileOpen file = open_regular_file(cp.file_path);
    if (!file) {
        if (file.error == ENOENT || file.error == ENOTDIR) return Holding::missing;
        return file.error == 0 || file.error == EISDIR ? Holding::not_a_file : Holding::unknown;
    }
    if (!cp.content_after) return Holding::unknown;
    const std::string& agent = *cp.content_after;
    // One byte more than the agent's version: a longer file shows it.
    std::string now(agent.size() + 1, '\0');
    std::size_t got = 0;
    while (got < now.size()) {
        ssize_t n = ::read(file.fd.get(), now.data() + got, now.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Holding::unknown;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    now.resize(got);
    return now == agent ? Holding::agent_version : Holding::later_edit;
}

bool needs_confirmation(Holding h) { return h == Holding::later_edit || h == Holding::unknown; }

std::string holding_text(Holding h) {
    return h == Holding::later_edit ? "wurde nach der Änderung weiter bearbeitet"
                                    : "lässt sich nicht mit der Fassung der Änderung vergleichen";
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

Result<std::string> reject_change(Database& db, const std::string& tool_id, bool overwrite_later_edits) {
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
        // Restoring writes the old content over whatever the file holds now: work done on it since
        // the agent's change is thrown away only when the user said so.
        if (const Holding now = what_file_holds(cp); !overwrite_later_edits && needs_confirmation(now))
            return Err{std::string(kConfirmOverwrite) + cp.file_path + " " + holding_text(now) +
                       "; Zurücksetzen verwirft, was die Datei jetzt enthält"};
        if (auto st = restore_file(cp.file_path, cp.content_before); !st)
            return Err{"Datei wiederherstellen fehlgeschlagen: " + cp.file_path + ": " + st.error()};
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
                                                      const std::string& tool_id, bool overwrite_later_edits) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<std::vector<std::string>> {
        auto list = store::list_checkpoints(conn, session_id);
        if (!list) return Err{"Checkpoints laden fehlgeschlagen: " + list.error()};

        // Newest first: from the target on, every older pending or completed checkpoint is restored,
        // so a file touched several times ends with the content before the oldest of those changes.
        std::vector<const Checkpoint*> walked;
        bool reached = false;
        for (const auto& cp : *list) {
            if (cp.tool_id == tool_id) reached = true;
            if (reached && (cp.status == "pending" || cp.status == "completed")) walked.push_back(&cp);
        }
        if (!reached) {
            if (auto gap = store::get_checkpoint_gap(conn, tool_id); gap && gap->has_value())
                return Err{store::cannot_undo_text(**gap)};
            return Err{"Checkpoint nicht gefunden: " + tool_id};
        }

        // Before anything is written: each file must still hold the newest walked change's version,
        // or the user must have agreed to lose what it holds instead.
        if (!overwrite_later_edits) {
            std::map<std::string, bool> seen;
            std::string named;
            for (const Checkpoint* cp : walked) {
                if (is_relative(cp->file_path) || !seen.emplace(cp->file_path, true).second) continue;
                if (const Holding now = what_file_holds(*cp); needs_confirmation(now))
                    named += (named.empty() ? "" : "; ") + cp->file_path + " " + holding_text(now);
            }
            if (!named.empty())
                return Err{std::string(kConfirmOverwrite) + named +
                           "; Zurücksetzen verwirft, was diese Dateien jetzt enthalten"};
        }

        // A failed write (a missing directory, a FIFO at the path, a full disk) is reported and the
        // walk goes on; the reply then names every file that was not restored.
        std::vector<std::string> restored;
        std::string not_restored;
        auto report = [&](const std::string& path, const std::string& cause) {
            std::cout << "⚠️ Rewind fehlgeschlagen fuer " << path << ": " << cause << std::endl;
            not_restored += (not_restored.empty() ? "" : "; ") + path + ": " + cause;
        };
        for (const Checkpoint* cp : walked) {
            if (is_relative(cp->file_path)) {
                report(cp->file_path, "Pfad ist nicht absolut");
                continue;
            }
            if (auto st = restore_file(cp->file_path, cp->content_before); !st) {
                report(cp->file_path, st.error());
                continue;
            }
            (void)store::reject_checkpoint(conn, cp->tool_id);
            restored.push_back(cp->file_path);
            std::cout << "↩️ Rewind: " << cp->file_path << std::endl;
        }
        std::cout << "↩️ Rewind abgeschlossen: " << restored.size() << " Dateien zurueckgesetzt" << std::endl;
        if (!not_restored.empty()) {
            std::string text = "Zurücksetzen unvollständig, nicht wiederhergestellt: " + not_restored;
            if (!restored.empty()) {
                text += ". Zurückgesetzt: ";
                for (std::size_t i = 0; i < restored.size(); ++i) text += (i ? ", " : "") + restored[i];
            }
            return Err{text};
        }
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
    auto overwrite = call.args.opt<bool>("overwriteLaterEdits").value_or(false);
    return to_reply(dbcmd::reject_change(*db, tool_id, overwrite));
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
    auto overwrite = call.args.opt<bool>("overwriteLaterEdits").value_or(false);
    return to_reply(dbcmd::rewind_to_checkpoint(*db, session_id, tool_id, overwrite));
}

}  // namespace velmora
