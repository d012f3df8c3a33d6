// Search words per tool and the tool-hint lookup.
#include "knowledge/tool_hints.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <iostream>

namespace velmora::knowledge {

namespace {

// Turns a tool call into a search text, looks up knowledge entries with it and renders entries as
// a text block. query_tool_hints() builds its search text through tool_hint_search_text(); its
// result can then go to format_tool_hint_block(). Nothing is kept between calls. A failed lookup
// comes back as Err, while a lookup without matches is a success with an empty list.
bool has(const std::string& s, const char* needle) { return s.find(needle) != std::string::npos; }

void add_unique(std::vector<std::string>& words, std::string w) {
    if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(std::move(w));
}

// Quotes each title for the log and escapes quotes, backslashes and newlines, so a title cannot
// break the list or the line: a"b becomes ["a\"b"].
std::string debug_list(const std::vector<KnowledgeEntry>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : entries[i].title) {
            if (c == '"' || c == '\\') out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace

std::string tool_hint_search_text(const std::string& tool, const std::optional<std::string>& command,
                                  const std::optional<std::string>& context) {
    std::vector<std::string> words{tool};
    if (command) {
        const std::string& c = *command;
        if (tool == "Bash") {
            // These are independent, case-sensitive substring tests, so one command can add
            // several words: "cd node && git pull" gives "Bash npm git".
            if (has(c, "npm") || has(c, "node")) words.emplace_back("npm");
            if (has(c, "git")) words.emplace_back("git");
            if (has(c, "docker")) words.emplace_back("docker");
            if (has(c, "cargo")) {
                words.emplace_back("cargo");
                words.emplace_back("rust");
            }
            if (has(c, "dolibarr")) words.emplace_back("dolibarr");
            if (has(c, "mysql")) {
                words.emplace_back("mysql");
                words.emplace_back("sql");
            }
        } else if (tool == "Read" || tool == "Edit" || tool == "Write") {
            if (has(c, "dolibarr")) words.emplace_back("dolibarr");
            if (has(c, ".php")) words.emplace_back("php");
            if (has(c, ".rs")) words.emplace_back("rust");
            if (has(c, ".ts") || has(c, ".svelte")) words.emplace_back("svelte");
        }
    }
    if (context) {
        auto parts = unicode::split_white_space(*context);
        // The limit of ten counts the short words too. Length is in bytes before lower-casing, so
        // "über" (5 bytes) passes and "für" (4) does not. add_unique() drops a word the command
        // already gave, such as "Docker" after "docker".
        for (std::size_t i = 0; i < parts.size() && i < 10; ++i)
            if (parts[i].size() >= 5) add_unique(words, unicode::to_lower_full(parts[i]));
    }
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += words[i];
    }
    return out;
}

Result<std::vector<KnowledgeEntry>> query_tool_hints(const KnowledgeConfig& cfg, const std::string& tool,
                                                     const std::optional<std::string>& command,
                                                     const std::optional<std::string>& context) {
    const std::string search = tool_hint_search_text(tool, command, context);
    auto entries = with_knowledge_connection<std::vector<KnowledgeEntry>>(
        cfg, [&](mysql::Connection& c) -> Result<std::vector<KnowledgeEntry>> {
            // MATCH only filters here; the order comes from priority, smallest number first, then
            // the latest update. The fulltext index has to cover exactly title, content and tags.
            // The search text is bound as a parameter and never becomes part of the SQL.
            auto rows = c.query(std::string(kEntryColumns) +
                                    " FROM knowledge WHERE status = 'active' AND MATCH(title, content, tags) "
                                    "AGAINST(? IN NATURAL LANGUAGE MODE) ORDER BY priority ASC, updated_at DESC "
                                    "LIMIT 3",
                                {plain_search_words(search)});
            if (!rows) return Err{rows.error()};
            std::vector<KnowledgeEntry> out;
            for (const auto& row : rows.value()) {
                auto e = knowledge_entry_from_row(row);
                // One row that cannot be converted fails the whole lookup; entries already
                // collected are dropped.
                if (!e) return Err{e.error()};
                out.push_back(std::move(e.value()));
            }
            return out;
        });
    if (entries && !entries->empty())
        std::cout << "💡 " << entries->size() << " Wissens-Hints geladen für Tool '" << tool
                  << "': " << debug_list(entries.value()) << std::endl;
    return entries;
}

std::string format_tool_hint_block(const std::string& tool, const std::vector<KnowledgeEntry>& entries) {
    // Without entries there are no tags either, so a caller can test the text for emptiness.
    if (entries.empty()) return std::string();
    std::string out = "<knowledge-hints>\nRelevante Informationen für " + tool + ":";
    for (const auto& e : entries) {
        out += "\n\n**" + e.title + "** (" + e.category + ")\n";
        // The limit counts bytes: content of 300 goes in whole, content of 301 is shortened and
        // gets "...". The cut goes through the unicode helper because a plain byte cut could split
        // a UTF-8 character.
        if (e.content.size() <= 300) out += e.content;
        else out += std::string(unicode::truncate_bytes_ceil(e.content, 300)) + "...";
    }
    out += "\n</knowledge-hints>";
    return out;
}

}  // namespace velmora::knowledge
