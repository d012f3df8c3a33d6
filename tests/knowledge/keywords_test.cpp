// Keyword extraction and project detection as one table of message cases.
#include "knowledge/keywords.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::knowledge {
namespace {

struct Case {
    const char* message;
    std::optional<std::string> project;
    std::vector<std::string> keywords;
};

TEST(Keywords, ProjectAndKeywordsPerMessage) {
    const std::vector<Case> cases = {
        {"Ich teste die Bridge", "velmora", {"velmora", "teste", "bridge"}},
        {"Bitte die MySQL Verbindung prüfen", std::nullopt, {"mysql", "verbindung", "prüfen"}},
        // Technical keywords match inside longer words.
        {"Klasse", std::nullopt, {"sse", "klasse"}},
        {"Adresse", std::nullopt, {"sse", "adresse"}},
        {"rapid", std::nullopt, {"api", "rapid"}},
        {"trust", std::nullopt, {"rust", "trust"}},
        // The path segment after "projekte/" (any case), blanks as "-", longer than 2 bytes.
        {"Schau in Projekte/Mein Tool/src", "mein-tool", {"mein-tool", "schau", "projekte", "tool", "src"}},
        {"siehe projekte/ab", std::nullopt, {"siehe", "projekte"}},
        {"siehe PROJEKTE/abc", "abc", {"abc", "siehe", "projekte"}},
        {"siehe projekte/", std::nullopt, {"siehe", "projekte"}},
        // Byte length, not characters: äb has 3 bytes; two-letter words and stopwords go.
        {"äb du", std::nullopt, {"äb"}},
        // All-numeric words go (also superscripts); 1.5 stays because of the point.
        {"²³ 2024 1.5", std::nullopt, {"1.5"}},
        {"nixos", "nixos", {"nixos"}},
        {"", std::nullopt, {}},
        // Row order decides: the ERP group comes before the nix group.
        {"nix-shell für Dolibarr", "dolibarr", {"dolibarr", "nix-shell"}},
        {"Home Assistant Lovelace Karte", "homeassistant", {"homeassistant", "home", "assistant", "lovelace", "karte"}},
        // Punctuation becomes blanks; "-", "." and "_" stay inside words; duplicates are stored once.
        {"config_file.json, config_file.json!", std::nullopt, {"config_file.json"}},
        // Label and technical keywords are never cut; the walk adds at most one more word.
        {"zeta mysql docker tauri svelte rust cargo nixos omega",
         "velmora",
         {"velmora", "mysql", "docker", "tauri", "svelte", "rust", "cargo", "nixos", "zeta"}},
        // The walk stops at 8 entries.
        {"eins zwei drei vier fünf sechs sieben acht neun zehn",
         std::nullopt,
         {"eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(detect_project(c.message), c.project);
        EXPECT_EQ(extract_keywords(c.message), c.keywords);
    }
}

TEST(Keywords, ProjectSegmentKeepsOtherWhitespaceAndUsesFullLowerCasing) {
    EXPECT_EQ(detect_project("in projekte/Über Tab\tX/a"), std::optional<std::string>("über-tab\tx"));
    // The marker itself may be written in any case, also with non-ASCII look-alikes that lower-case to it.
    EXPECT_EQ(detect_project("PROJE\u212ATE/Neu"), std::optional<std::string>("neu"));
}

}  // namespace
}  // namespace velmora::knowledge
