// Context block for outgoing messages and the session-start context of a starting window.
#include "context/context_block.hpp"

#include "context/memory_store.hpp"
#include "context/sticky_context.hpp"
#include "core/unicode.hpp"
#include "db/context_schema.hpp"
#include "db/database.hpp"
#include "db/store.hpp"
#include "knowledge/hint_engine.hpp"

#include <iostream>
#include <memory>

namespace velmora::context {

namespace {

// Builds the agent's context text from three sources: sticky rows, auto-load memory entries and
// session hints. build_context_block guards build_block, which renders the first two and turns any
// exception into no block. build_session_start_context reuses that block, then reads the sticky
// rows again for the status counts, and appends the hints. Each step takes the Database lock for
// itself and gives it back, so the hints are fetched with no lock held here.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

namespace {

std::optional<std::string> build_block(AppContext& app) {
    auto db = app.services.find<Database>();
    if (!db) return std::nullopt;
    std::string block;
    {
        auto conn = db->lock();
        if (!conn) return std::nullopt;
        ensure_context_schema(conn->get());
        auto rows = list_sticky_rows(conn->get());
        // Without sticky rows there is no block, whatever the memory holds.
        if (!rows || rows->empty()) return std::nullopt;
        block = render_critical_context(structure_sticky_rows(*rows));

        auto entries = list_memory_entries(conn->get());
        std::size_t kept = 0;
        std::string memory;
        // Memory is optional: if its read fails, the sticky block goes out alone.
        if (entries) {
            for (const auto& e : *entries) {
                if (!e.auto_load) continue;
                // The first kept entry sets the heading, and kept ends as the number of lines.
                // With two auto-load entries among five, the heading appears once and kept is 2;
                // with none, memory stays empty.
                if (kept++ == 0) memory = "\n\n## Persistentes Gedächtnis\n";
                memory += "- **" + e.key + "** (" + std::string(category_name(e.category)) +
                          "): " + compact_value_text(e.value) + "\n";
            }
        }
        if (kept) std::cout << "🧠 " << kept << " Auto-Load Memory-Einträge in Context injiziert" << std::endl;
        // The memory text starts with its own two line breaks, which separate it from the sticky
        // block.
        block += memory;
    }
    if (unicode::trim(block).empty()) return std::nullopt;
    return block;
}

}  // namespace

std::optional<std::string> build_context_block(AppContext& app) {
    // The send pipeline must never fail here: an unexpected fault (it has poisoned the lock it held,
    // as every fault does) yields no block.
    try {
        return build_block(app);
    } catch (...) {
        return std::nullopt;
    }
}

void to_json(OrderedJson& j, const StickyContextStatus& s) {
    j = OrderedJson::object();
    j["loaded"] = s.loaded;
    j["entries"] = s.entries;
    j["estimated_tokens"] = s.estimated_tokens;
    j["has_user_info"] = s.has_user_info;
    j["has_project"] = s.has_project;
    j["credentials_count"] = s.credentials_count;
    j["rules_count"] = s.rules_count;
}

// Fills the counts but leaves loaded false and estimated_tokens 0; send_sticky_context sets those
// once the text is sent. Database errors cost only the part they affect, so hints can still be the
// whole text.
SessionStartContext build_session_start_context(AppContext& app) {
    const std::optional<std::string> block = build_context_block(app);

    SessionStartContext start;
    // A reference into start, so the counts below land in the returned value.
    StickyContextStatus& status = start.status;
    std::optional<std::string> project_name;
    if (auto db = app.services.find<Database>()) {
        if (auto conn = db->lock()) {
            ensure_context_schema(conn->get());
            if (auto rows = list_sticky_rows(conn->get())) {
                // Counts every row, also those that match no key below: user_info, cred:a, cred:b,
                // rule:x and note give 5 entries, 2 credentials and 1 rule.
                status.entries = rows->size();
                for (const auto& row : *rows) {
                    // user_info must match exactly, the other kinds by prefix.
                    if (row.key == "user_info") status.has_user_info = true;
                    else if (starts_with(row.key, "cred:")) ++status.credentials_count;
                    else if (starts_with(row.key, "project:")) status.has_project = true;
                    else if (starts_with(row.key, "rule:")) ++status.rules_count;
                }
            }
        }
        // The lock above ended with its if, so this is a new one. A failed read or a missing
        // setting leaves project_name empty.
        if (auto conn = db->lock()) {
            if (auto name = store::get_setting(conn->get(), "current_project_name")) project_name = *name;
        }
    }

    std::optional<std::string> hints;
    {
        // A registered source counts only if its fetch is set; otherwise the knowledge base is
        // asked. An empty hint text leaves hints unset, so no stray blank lines are appended.
        auto source = app.services.find<SessionHintsSource>();
        std::string fetched = knowledge::session_start_hints(
            source && source->fetch ? source->fetch(project_name) : knowledge::fetch_session_hints(project_name));
        if (!fetched.empty()) hints = std::move(fetched);
    }

    // With neither part, text stays unset while the counts are still returned; init_sticky_context
    // then answers with them and does not reach for the daemon.
    if (block && hints) start.text = *block + "\n\n" + *hints;
    else if (block) start.text = *block;
    else if (hints) start.text = *hints;
    else std::cout << "ℹ️ Kein Sticky Context konfiguriert" << std::endl;
    return start;
}

}  // namespace velmora::context
