// Tool-hint search words and the tool-hint block; pattern entry texts.
#include "knowledge/error_patterns.hpp"
#include "knowledge/tool_hints.hpp"

#include <gtest/gtest.h>

namespace velmora::knowledge {
namespace {

// Checks the text builders behind tool hints and error patterns, without a server. One turns tool,
// command and context into search words, another turns entries into a hint block, and the rest
// produce the title, tags and body of a pattern entry. Length limits are in bytes but never split
// a UTF-8 character: the hint block keeps a character that straddles its limit, while the pattern
// title and excerpt drop it.
TEST(ToolHints, SearchTextPerToolCommandAndContext) {
    struct Case {
        const char* tool;
        std::optional<std::string> command;
        std::optional<std::string> context;
        const char* expected;
    };
    // Added words follow a fixed order, not that of the command: "mysql" precedes "dolibarr" in
    // the third command but comes after it in the result. Context words are lower-cased, and short
    // ones such as "die" are dropped yet still use up one of the ten places: "a" to "i" take nine,
    // "ZEHNTE" the tenth.
    const std::vector<Case> cases = {
        {"Bash", "cargo build --release", std::nullopt, "Bash cargo rust"},
        {"Bash", "npm install && git status", std::nullopt, "Bash npm git"},
        {"Bash", "node x.js; docker ps; mysql -e 1; dolibarr", std::nullopt, "Bash npm docker dolibarr mysql sql"},
        {"Bash", "echo digit", std::nullopt, "Bash git"},  // plain substring test
        {"Bash", "CARGO", std::nullopt, "Bash"},           // case counts
        {"Read", "/src/main.rs", std::nullopt, "Read rust"},
        {"Edit", "/ui/App.tsx", std::nullopt, "Edit svelte"},
        {"Write", "/dolibarr/x.php", std::nullopt, "Write dolibarr php"},
        {"bash", "cargo build", std::nullopt, "bash"},
        {"Grep", "cargo", std::nullopt, "Grep"},
        {"Bash", std::nullopt, std::nullopt, "Bash"},
        {"Bash", std::nullopt, "Bitte prüfe die Datenbank Verbindung jetzt sofort",
         "Bash bitte prüfe datenbank verbindung jetzt sofort"},
        // Only the first ten words count; words equal to one already present are not repeated.
        {"Bash", "git", "a b c d e f g h i ZEHNTE elfte", "Bash git zehnte"},
        {"Bash", "git", "Commit COMMIT commit", "Bash git commit"},
    };
    for (const auto& c : cases) {
        // Names the failing row by its expected text, since all cases share one check.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(tool_hint_search_text(c.tool, c.command, c.context), c.expected);
    }
}

// Sets only the three fields that the block prints.
KnowledgeEntry entry(std::string title, std::string category, std::string content) {
    KnowledgeEntry e;
    e.title = std::move(title);
    e.category = std::move(category);
    e.content = std::move(content);
    return e;
}

TEST(ToolHints, BlockCutsLongContentOnACharacterBoundary) {
    // Without entries there is no frame either, just an empty string.
    EXPECT_EQ(format_tool_hint_block("Bash", {}), "");
    const std::string exact(300, 'a');
    const std::string longer = std::string(299, 'b') + "ü" + "rest";  // "ü" straddles byte 300
    // Exactly 300 bytes stay whole with no ellipsis. The second text keeps 299 + 2 = 301 bytes,
    // then "..." replaces "rest".
    EXPECT_EQ(format_tool_hint_block("Bash", {entry("Eins", "docker", exact), entry("Zwei", "rust", longer)}),
              "<knowledge-hints>\nRelevante Informationen für Bash:\n"
              "\n**Eins** (docker)\n" +
                  exact +
                  "\n"
                  "\n**Zwei** (rust)\n" +
                  std::string(299, 'b') +
                  "ü...\n"
                  "</knowledge-hints>");
}

TEST(ErrorPatternTexts, TitleBodyAndTags) {
    // "ä" occupies bytes 60 and 61: the title takes the first 59 bytes.
    const std::string message = std::string(59, 'x') + "ä" + std::string(500, 'y');
    EXPECT_EQ(error_pattern_title(message, "Bash"), "Auto-Pattern: " + std::string(59, 'x') + " Fehler in Bash");
    EXPECT_EQ(error_pattern_title("kurz", "Bash"), "Auto-Pattern: kurz Fehler in Bash");
    EXPECT_EQ(error_pattern_tags("Bash", "h_1"), "auto-pattern,fehler,bash,h_1");
    // Lower-casing reaches beyond ASCII: "Ä" becomes "ä".
    EXPECT_EQ(error_pattern_tags("ÄRGER", "k"), "auto-pattern,fehler,ärger,k");

    // Line breaks in the message survive inside the fenced part, and the count appears twice in
    // the body.
    const std::string body = error_pattern_body("Zeile 1\nZeile 2", "Bash", "abc123", 3);
    EXPECT_EQ(body,
              "## Automatisch erkanntes Fehler-Pattern\n\n**Tool:** Bash\n**Häufigkeit:** 3x aufgetreten\n"
              "**Fehlermeldung:**\n```\nZeile 1\nZeile 2\n```\n\n**Hash:** `abc123`\n\n"
              "> Dieses Pattern wurde automatisch erstellt nachdem der Fehler 3x aufgetreten ist.\n"
              "> Bitte Lösung/Workaround ergänzen.");
    // The 500-byte excerpt ends before a character that straddles byte 500.
    const std::string long_message = std::string(499, 'z') + "ö" + "tail";
    // "ö" would fill bytes 500 and 501, so 499 bytes remain, and the closing fence follows without
    // an ellipsis.
    EXPECT_NE(error_pattern_body(long_message, "T", "h", 3).find("```\n" + std::string(499, 'z') + "\n```"),
              std::string::npos);
}

}  // namespace
}  // namespace velmora::knowledge
