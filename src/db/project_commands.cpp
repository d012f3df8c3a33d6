// Project commands: quick-switch working directories and the switch that publishes the current
// project to the sticky context.
#include "db/project_commands.hpp"

#include "db/command_support.hpp"
#include "db/context_schema.hpp"
#include "db/store.hpp"

namespace velmora {

namespace dbcmd {

Result<std::vector<Project>> list_projects(Database& db) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::list_projects(c); });
}

Status save_project(Database& db, const Project& project) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::save_project(c, project); });
}

Status delete_project(Database& db, const std::string& id) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::delete_project(c, id); });
}

namespace {

Result<Project> switch_project_locked(sqlite::Connection& conn, const std::string& project_id) {
    // The sticky table may not exist yet on a fresh file; its batch is idempotent and its failure
    // is dropped (the insert below then reports its own error).
    ensure_context_schema(conn);

    // Mark, read back and publish as one unit: a failure leaves nothing half done.
    sqlite::Transaction tx(conn);
    if (!tx.begun()) return Err{tx.begun().error()};
    {
        auto st = conn.prepare(
            "UPDATE projects SET last_used = datetime('now'), session_count = session_count + 1 WHERE id = ?1");
        if (!st) return std::move(st).take_error();
        st->bind(1, project_id);
        if (auto r = st->run(); !r) return std::move(r).take_error();
    }
    auto all = store::list_projects(conn);
    if (!all) return std::move(all).take_error();
    const Project* found = nullptr;
    for (const auto& p : *all)
        if (p.id == project_id) {
            found = &p;
            break;
        }
    if (!found) return Err{"Projekt '" + project_id + "' nicht gefunden"};

    OrderedJson sticky = OrderedJson::object();
    sticky["id"] = found->id;
    sticky["name"] = found->name;
    sticky["working_dir"] = found->working_dir;
    {
        auto st = conn.prepare(
            "INSERT OR REPLACE INTO sticky_context (key, value, priority, updated_at)\n"
            "         VALUES ('project:current', ?1, 10, datetime('now'))");
        if (!st) return std::move(st).take_error();
        st->bind(1, dump_json(sticky));
        if (auto r = st->run(); !r) return std::move(r).take_error();
    }
    if (auto st = tx.commit(); !st) return std::move(st).take_error();
    return *found;
}

}  // namespace

Result<Project> switch_project(Database& db, const std::string& project_id) {
    return store::with_lock(db, [&](sqlite::Connection& conn) { return switch_project_locked(conn, project_id); });
}

}  // namespace dbcmd

Reply cmd_list_projects(Call& call) { return to_reply(dbcmd::list_projects(*detail::database_of(call))); }

Reply cmd_save_project(Call& call) {
    auto project = call.args.get<Project>("project");
    return to_reply(dbcmd::save_project(*detail::database_of(call), project));
}

Reply cmd_delete_project(Call& call) {
    auto id = call.args.get<std::string>("id");
    return to_reply(dbcmd::delete_project(*detail::database_of(call), id));
}

Reply cmd_switch_project(Call& call) {
    auto project_id = call.args.get<std::string>("projectId");
    return to_reply(dbcmd::switch_project(*detail::database_of(call), project_id));
}

}  // namespace velmora
