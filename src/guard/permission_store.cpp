// The permission rule operations on GuardRails and the `permissions` table, and the start-up load
// of the stored rules; see permissions.hpp.
#include "guard/permissions.hpp"

#include "core/time_format.hpp"
#include "core/uuid.hpp"
#include "db/database.hpp"
#include "db/store.hpp"

#include <algorithm>
#include <iostream>
#include <limits>

namespace velmora {

namespace {

std::string_view stored_action(PermissionAction a) { return a == PermissionAction::Allow ? "allow" : "deny"; }

void erase_id(std::vector<Permission>& list, const std::string& id) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Permission& p) { return p.id == id; }), list.end());
}

}  // namespace

// Lock order here is GuardRails -> Database; the start-up load takes them the other way round but
// finishes before any command can run, so the two orders never meet.
Result<std::string> add_permission(GuardRails& guard, Database& db, const NewPermission& in) {
    auto g = guard.lock();
    if (!g) return Err{g.error()};
    auto type = parse_permission_type(in.permission_type);  // the type is decoded first
    if (!type) return Err{"Ungültiger Permission-Typ"};
    auto action = parse_permission_action(in.action);
    if (!action) return Err{"Ungültige Aktion"};

    GuardRailsData& data = g.value().get();
    // One rule per pattern and scope (tool, path, session or permanent): asking again for a rule that
    // exists answers that rule, with the newly asked action, instead of stacking a duplicate.
    auto& same_scope = *type == PermissionType::Session ? data.session_permissions : data.permanent_permissions;
    auto existing = std::find_if(same_scope.begin(), same_scope.end(), [&](const Permission& p) {
        return p.pattern == in.pattern && p.tool == in.tool && p.path_pattern == in.path_pattern;
    });
    if (existing != same_scope.end()) {
        if (existing->action != *action && *type == PermissionType::Permanent) {
            auto updated = store::with_lock(db, [&](sqlite::Connection& conn) -> Status {
                auto stmt = conn.prepare("UPDATE permissions SET action = ?1 WHERE id = ?2");
                if (!stmt) return Err{stmt.error()};
                stmt->bind(1, stored_action(*action)).bind(2, existing->id);
                return stmt->run();
            });
            if (!updated) return Err{updated.error()};
        }
        existing->action = *action;
        return existing->id;
    }

    Permission rule;
    rule.id = new_uuid_v4();
    rule.pattern = in.pattern;
    rule.tool = in.tool;
    rule.path_pattern = in.path_pattern;
    rule.permission_type = *type;
    rule.action = *action;
    rule.created_at = now_local_rfc3339();

    if (*type == PermissionType::Session) {
        data.session_permissions.push_back(rule);
    } else {
        data.permanent_permissions.push_back(rule);
        // A rule whose row could not be written would vanish at the next start while the caller
        // was told it failed: take it back out so memory and table agree.
        auto fail = [&](std::string text) -> Result<std::string> {
            erase_id(data.permanent_permissions, rule.id);
            return Err{std::move(text)};
        };
        auto written = store::with_lock(db, [&](sqlite::Connection& conn) -> Status {
            auto stmt = conn.prepare(
                "INSERT OR REPLACE INTO permissions (id, pattern, tool, path_pattern, action, created_at, use_count, "
                "last_used) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            if (!stmt) return Err{stmt.error()};
            stmt->bind(1, rule.id)
                .bind(2, rule.pattern)
                .bind(3, rule.tool)
                .bind(4, rule.path_pattern)
                .bind(5, stored_action(rule.action))
                .bind(6, rule.created_at)
                .bind(7, 0)
                .bind(8, nullptr);
            return stmt->run();
        });
        if (!written) return fail(written.error());
    }
    std::cout << "✅ Permission hinzugefügt: " << rule.id << std::endl;
    return rule.id;
}

Status remove_permission(GuardRails& guard, Database& db, const std::string& id) {
    auto g = guard.lock();
    if (!g) return Err{g.error()};
    GuardRailsData& data = g.value().get();
    // The rule leaves memory whatever the table says: the user asked for it to stop applying now.
    erase_id(data.permanent_permissions, id);
    erase_id(data.session_permissions, id);

    // A failed delete is reported: otherwise the rule would silently come back at the next start.
    auto deleted = store::with_lock(db, [&](sqlite::Connection& conn) -> Status {
        auto stmt = conn.prepare("DELETE FROM permissions WHERE id = ?1");
        if (!stmt) return Err{stmt.error()};
        stmt->bind(1, id);
        return stmt->run();
    });
    if (!deleted) return Err{deleted.error()};
    std::cout << "🗑️ Permission entfernt: " << id << std::endl;
    return ok_status();
}

Result<std::vector<Permission>> get_permissions(GuardRails& guard) {
    auto g = guard.lock();
    if (!g) return Err{g.error()};
    const GuardRailsData& data = g.value().get();
    std::vector<Permission> all = data.permanent_permissions;
    all.insert(all.end(), data.session_permissions.begin(), data.session_permissions.end());
    return all;
}

Result<std::vector<std::string>> get_blocked_patterns(GuardRails& guard) {
    auto g = guard.lock();
    if (!g) return Err{g.error()};
    return g.value()->blocked_patterns;
}

Result<std::size_t> load_permanent_permissions(Database& db, GuardRails& guard) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<std::size_t> {
        auto g = guard.lock();
        if (!g) return Err{g.error()};

        auto stmt = conn.prepare(
            "SELECT id, pattern, tool, path_pattern, action, created_at, use_count, last_used FROM permissions");
        if (!stmt) return Err{stmt.error()};

        std::vector<Permission> loaded;
        for (;;) {
            auto more = stmt->step();
            if (!more) return Err{more.error()};
            if (!*more) break;
            sqlite::Row row(*stmt);
            Permission p;
            p.id = row.text(0);
            p.pattern = row.text(1);
            p.tool = row.opt_text(2);
            p.path_pattern = row.opt_text(3);
            p.action = row.text(4) == "deny" ? PermissionAction::Deny : PermissionAction::Allow;
            p.created_at = row.text(5);
            std::int64_t uses = row.int64(6);
            p.last_used = row.opt_text(7);
            p.permission_type = PermissionType::Permanent;
            if (!row.ok()) return Err{*row.error()};
            if (uses < 0 || uses > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
                return Err{"Integer " + std::to_string(uses) + " out of range at index 6"};
            p.use_count = static_cast<std::uint32_t>(uses);
            loaded.push_back(std::move(p));
        }

        GuardRailsData& data = g.value().get();
        for (auto& p : loaded) data.permanent_permissions.push_back(std::move(p));
        std::size_t n = data.permanent_permissions.size() + data.session_permissions.size();
        std::cout << "🛡️ " << n << " permanente Permissions geladen" << std::endl;
        return n;
    });
}

}  // namespace velmora
