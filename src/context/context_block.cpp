// Context block for outgoing messages and the sticky-context initialisation of a starting window.
#include "context/context_block.hpp"

#include "bridge/bridge.hpp"
#include "context/memory_store.hpp"
#include "context/sticky_context.hpp"
#include "core/timer_wait.hpp"
#include "core/unicode.hpp"
#include "db/context_schema.hpp"
#include "db/database.hpp"
#include "db/store.hpp"
#include "knowledge/hint_engine.hpp"

#include <chrono>
#include <future>
#include <iostream>
#include <memory>

namespace velmora::context {

namespace {

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

constexpr auto kBridgeSettle = std::chrono::milliseconds(500);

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
        if (entries) {
            for (const auto& e : *entries) {
                if (!e.auto_load) continue;
                if (kept++ == 0) memory = "\n\n## Persistentes Gedächtnis\n";
                memory += "- **" + e.key + "** (" + std::string(category_name(e.category)) +
                          "): " + compact_value_text(e.value) + "\n";
            }
        }
        if (kept) std::cout << "🧠 " << kept << " Auto-Load Memory-Einträge in Context injiziert" << std::endl;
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

namespace {

// Sends the text as "set-context"; a context the daemon never got is not loaded: say so instead of
// reporting success.
StickyContextStatus send_sticky_context(AppContext& app, const std::string& text, StickyContextStatus status) {
    if (auto sent = bridge::send_bridge_request(app, "set-context", text); !sent) {
        std::cout << "⚠️ Sticky Context nicht gesendet: " << sent.error() << std::endl;
        return status;
    }
    status.loaded = true;
    status.estimated_tokens = text.size() / 4;
    std::cout << "✅ Sticky Context geladen: " << status.entries << " Einträge, ~" << status.estimated_tokens
              << " Token (inkl. proaktive Hints)" << std::endl;
    return status;
}

}  // namespace

void init_sticky_context(AppContext& app, std::function<void(Result<StickyContextStatus>)> done) {
    std::cout << "📌 Initialisiere Sticky Context..." << std::endl;
    const std::optional<std::string> block = build_context_block(app);

    StickyContextStatus status;
    std::optional<std::string> project_name;
    if (auto db = app.services.find<Database>()) {
        if (auto conn = db->lock()) {
            ensure_context_schema(conn->get());
            if (auto rows = list_sticky_rows(conn->get())) {
                status.entries = rows->size();
                for (const auto& row : *rows) {
                    if (row.key == "user_info") status.has_user_info = true;
                    else if (starts_with(row.key, "cred:")) ++status.credentials_count;
                    else if (starts_with(row.key, "project:")) status.has_project = true;
                    else if (starts_with(row.key, "rule:")) ++status.rules_count;
                }
            }
        }
        if (auto conn = db->lock()) {
            if (auto name = store::get_setting(conn->get(), "current_project_name")) project_name = *name;
        }
    }

    std::optional<std::string> hints;
    {
        auto source = app.services.find<SessionHintsSource>();
        auto fetched = source && source->fetch ? source->fetch(project_name)
                                               : knowledge::fetch_session_hints(project_name);
        if (!fetched) {
            std::cout << "⚠️ Proaktive Hints Fehler (ignoriert): " << fetched.error() << std::endl;
        } else if (!fetched->empty()) {
            std::cout << "📋 Proaktive Session-Hints: " << fetched->size() << " Bytes" << std::endl;
            hints = std::move(*fetched);
        }
    }

    std::string text;
    if (block && hints) text = *block + "\n\n" + *hints;
    else if (block) text = *block;
    else if (hints) text = *hints;
    else {
        std::cout << "ℹ️ Kein Sticky Context konfiguriert" << std::endl;
        return done(status);
    }

    if (bridge::bridge_connected(app)) return done(send_sticky_context(app, text, status));
    if (auto st = bridge::ensure_bridge(app); !st) return done(Err{st.error()});
    // The daemon settles on the runtime's timer; no worker waits through it.
    continue_after(app, kBridgeSettle, [&app, text = std::move(text), status, done = std::move(done)] {
        done(send_sticky_context(app, text, status));
    });
}

Result<StickyContextStatus> init_sticky_context(AppContext& app) {
    auto answered = std::make_shared<std::promise<Result<StickyContextStatus>>>();
    auto result = answered->get_future();
    init_sticky_context(app, [answered](Result<StickyContextStatus> r) { answered->set_value(std::move(r)); });
    try {
        return result.get();
    } catch (const std::future_error&) {
        return Err{"Vorgang abgebrochen"};
    }
}

}  // namespace velmora::context
