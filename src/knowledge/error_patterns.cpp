// The auto-pattern lookup, update and insert, and the generated entry texts.
#include "knowledge/error_patterns.hpp"

#include "core/unicode.hpp"

#include <iostream>

namespace velmora::knowledge {

// Stores a recurring tool error in the knowledge base and finds it again by its error key. The
// tags built here carry the key, and auto_save_error_pattern searches the tags for it, so the tag
// text and that search must change together. A first save writes title, body and tags; a later one
// only appends a line to the body and renews the update time. Title and body cut the message at 60
// and 500 bytes without splitting a character.
std::string error_pattern_title(const std::string& message, const std::string& tool) {
    return "Auto-Pattern: " + std::string(unicode::truncate_bytes_floor(message, 60)) + " Fehler in " + tool;
}

std::string error_pattern_body(const std::string& message, const std::string& tool, const std::string& error_hash,
                               std::int32_t occurrence_count) {
    const std::string n = std::to_string(occurrence_count);
    return "## Automatisch erkanntes Fehler-Pattern\n"
           "\n"
           "**Tool:** " +
           tool +
           "\n"
           "**Häufigkeit:** " +
           n +
           "x aufgetreten\n"
           "**Fehlermeldung:**\n"
           "```\n" +
           std::string(unicode::truncate_bytes_floor(message, 500)) +
           "\n```\n"
           "\n"
           "**Hash:** `" +
           error_hash +
           "`\n"
           "\n"
           "> Dieses Pattern wurde automatisch erstellt nachdem der Fehler " +
           n +
           "x aufgetreten ist.\n"
           "> Bitte Lösung/Workaround ergänzen.";
}

// Only the tool name is lowered; the key goes in unchanged so that the search can find it. Tool
// "Bash" and key "ab12" give "auto-pattern,fehler,bash,ab12".
std::string error_pattern_tags(const std::string& tool, const std::string& error_hash) {
    return "auto-pattern,fehler," + unicode::to_lower_full(tool) + "," + error_hash;
}

Result<std::int64_t> auto_save_error_pattern(const KnowledgeConfig& cfg, const std::string& error_hash,
                                             const std::string& error_message, const std::string& tool,
                                             std::int32_t occurrence_count) {
    // Carries out of the connection callback which branch ran, so that the right message can be
    // printed once the database work has succeeded.
    struct Outcome {
        std::int64_t id;
        bool updated;
    };
    auto r = with_knowledge_connection<Outcome>(cfg, [&](mysql::Connection& c) -> Result<Outcome> {
        // An entry that is no longer active is passed over, and the error then gets a new one.
        auto found = c.query(
            "SELECT id FROM knowledge WHERE category = 'fehler' AND tags LIKE CONCAT('%', ?, '%') "
            "AND status = 'active' LIMIT 1",
            {error_hash});
        if (!found) return Err{found.error()};
        if (!found->empty() && !found->front().empty()) {
            auto id = value_int(found->front().front(), "id");
            if (!id) return Err{id.error()};
            // The doubled backslashes reach the server as \n, which it reads as line breaks. The
            // body keeps its earlier text, and its opening count stays that of the first save.
            auto upd = c.execute(
                "UPDATE knowledge SET content = CONCAT(content, '\\n\\n---\\nWeiteres Auftreten: ', NOW(), ' (', ?, "
                "'x gesamt)'), updated_at = NOW() WHERE id = ?",
                {static_cast<std::int64_t>(occurrence_count), id.value()});
            if (!upd) return Err{upd.error()};
            return Outcome{id.value(), true};
        }
        auto ins = c.execute(
            "INSERT INTO knowledge (category, title, content, tags, priority, status, source, created_at, "
            "updated_at) VALUES ('fehler', ?, ?, ?, 2, 'active', 'auto-pattern', NOW(), NOW())",
            {error_pattern_title(error_message, tool),
             error_pattern_body(error_message, tool, error_hash, occurrence_count),
             error_pattern_tags(tool, error_hash)});
        if (!ins) return Err{ins.error()};
        // The server keeps the last insert id per connection, so it must be read on this one
        // before another insert runs on it.
        auto last = c.last_insert_id();
        if (!last) return Err{"Keine Insert-ID"};
        return Outcome{static_cast<std::int64_t>(*last), false};
    });
    if (!r) return Err{r.error()};
    if (r->updated)
        std::cout << "📝 Fehler-Pattern #" << r->id << " aktualisiert (" << occurrence_count << "x)" << std::endl;
    else
        std::cout << "🆕 Neues Fehler-Pattern in KB gespeichert: #" << r->id << " (" << occurrence_count << "x " << tool
                  << ")" << std::endl;
    return r->id;
}

}  // namespace velmora::knowledge
