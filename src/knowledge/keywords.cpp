// Keyword and project tables and the two text functions over them.
#include "knowledge/keywords.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <array>

namespace velmora::knowledge {

namespace {

// Turns a chat message into a short list of search words, led by the project it is about. Both
// public functions lower-case the text before matching it against fixed tables, so table entries
// must be lower case themselves. detect_project tries the project groups and then a path after
// "projekte/"; extract_keywords puts that label first, adds technical terms found as substrings
// and fills up with the remaining words. The tables never change, so a result depends on the text
// alone.
constexpr std::array<std::string_view, 18> kTechnicalKeywords = {
    "mysql",         "docker",       "tauri",     "svelte",  "rust", "cargo", "nixos", "forgejo", "portainer",
    "claude-bridge", "wissensbasis", "knowledge", "webhook", "api",  "cors",  "jwt",   "sse",     "websocket"};

// Compared with whole words, so "unter" is dropped while "untersuchen" stays. The array size has
// to grow with the list, because more entries than the size do not compile.
constexpr std::array<std::string_view, 101> kStopwords = {
    "der",    "die",    "das",    "den",   "dem",     "des",     "ein",     "eine",    "einer",    "einem",
    "einen",  "und",    "oder",   "aber",  "doch",    "noch",    "auch",    "nur",     "schon",    "mal",
    "dann",   "ist",    "sind",   "war",   "hat",     "haben",   "wird",    "werden",  "kann",     "können",
    "soll",   "muss",   "müssen", "darf",  "will",    "wollen",  "möchte",  "würde",   "sollte",   "ich",
    "du",     "er",     "sie",    "es",    "wir",     "ihr",     "mein",    "dein",    "sein",     "mit",
    "für",    "auf",    "von",    "aus",   "bei",     "nach",    "über",    "unter",   "vor",      "wie",
    "was",    "wer",    "wo",     "wann",  "warum",   "wieso",   "weshalb", "nicht",   "kein",     "keine",
    "keinen", "keinem", "this",   "that",  "the",     "and",     "for",     "with",    "from",     "into",
    "bitte",  "danke",  "okay",   "alles", "nächste", "mach",    "zeig",    "gib",     "mir",      "dir",
    "uns",    "hier",   "dort",   "jetzt", "gerade",  "einfach", "phase",   "feature", "erstelle", "implementiere",
    "baue"};

struct ProjectGroup {
    std::vector<std::string_view> keywords;
    std::string_view label;
};

// Tested in this order. The groups without keywords are places kept for deployment-specific
// projects; being empty they never match, and the order of the others stays as it is.
const std::vector<ProjectGroup>& project_groups() {
    // A message naming both tauri and nixos gives "velmora", because that group is tested first.
    static const std::vector<ProjectGroup> groups = {
        {{"velmora", "tauri", "svelte", "bridge"}, "velmora"},
        {{"dolibarr", "custom module"}, "dolibarr"},
        {{}, "dolibarr"},
        {{}, ""},
        {{}, ""},
        {{"nixos", "configuration.nix", "nix-shell", "nixos-rebuild"}, "nixos"},
        {{"home assistant", "home-assistant", ".storage/"}, "homeassistant"},
        {{"lovelace"}, "homeassistant"},
        {{}, ""},
        {{}, ""},
        {{}, ""},
    };
    return groups;
}

constexpr std::string_view kProjectDir = "projekte/";

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Byte offset just past the first "projekte/" in `text`, compared after lower-casing each
// character, or npos.
std::size_t after_project_dir(std::string_view text) {
    // Walks the original text, not a lower-cased copy, because lower-casing can change a
    // character's byte length (the three-byte Kelvin sign becomes a one-byte "k") and offsets in
    // the copy would then not fit the original.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::string lowered;
        std::size_t end = pos;
        // Collects whole characters until at least nine lowered bytes are held; a multi-byte
        // character may overshoot, and the comparison then simply fails.
        while (end < text.size() && lowered.size() < kProjectDir.size()) {
            auto d = unicode::decode_at(text, end);
            lowered += unicode::to_lower_full(text.substr(end, d.length));
            end += d.length;
        }
        if (lowered == kProjectDir) return end;
        // Moves on by one whole character, so the next try never starts inside a multi-byte
        // sequence.
        pos += unicode::decode_at(text, pos).length;
    }
    return std::string_view::npos;
}

bool is_stopword(std::string_view w) { return std::find(kStopwords.begin(), kStopwords.end(), w) != kStopwords.end(); }

// True for an empty word as well; the caller has dropped short words by then. "2024" is numeric,
// "3.14" is not because of the dot.
bool all_numeric(std::string_view w) {
    bool all = true;
    unicode::for_each_code_point(w, [&](char32_t cp, std::size_t, std::size_t) {
        if (!unicode::is_numeric(cp)) all = false;
    });
    return all;
}

void push_unique(std::vector<std::string>& list, std::string_view word) {
    if (std::find(list.begin(), list.end(), word) == list.end()) list.emplace_back(word);
}

}  // namespace

std::optional<std::string> detect_project(std::string_view text) {
    const std::string lower = unicode::to_lower_full(text);
    for (const auto& g : project_groups())
        for (auto kw : g.keywords)
            if (contains(lower, kw)) return std::string(g.label);

    // Reached only when no group matched, so a known keyword outranks a path in the same message.
    if (!contains(lower, kProjectDir)) return std::nullopt;
    const std::size_t start = after_project_dir(text);
    // substr throws when its start lies past the end, so npos must not get that far.
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(start);
    // Without a further slash the segment runs to the end of the text. "Projekte/Mein Tool/src"
    // gives "Mein Tool" and then "mein-tool".
    std::string_view segment = rest.substr(0, rest.find('/'));
    std::string label = unicode::to_lower_full(segment);
    std::replace(label.begin(), label.end(), ' ', '-');
    // The length is in bytes: "ab" is refused, "äb" with its three bytes passes.
    if (label.size() > 2) return label;
    return std::nullopt;
}

std::vector<std::string> extract_keywords(std::string_view text) {
    std::vector<std::string> list;
    // The label need not occur in the message: "lovelace" puts "homeassistant" first.
    if (auto project = detect_project(text)) list.push_back(*project);

    const std::string lower = unicode::to_lower_full(text);
    // Hits come in table order, not message order: "Docker Container mit MySQL startet nicht"
    // gives mysql, docker, then container and startet from the word walk below.
    for (auto kw : kTechnicalKeywords)
        if (contains(lower, kw)) push_unique(list, kw);

    std::string cleaned;
    cleaned.reserve(lower.size());
    unicode::for_each_code_point(lower, [&](char32_t cp, std::size_t off, std::size_t len) {
        // Hyphen, dot and underscore stay, so "docker-compose.yml" remains one word; other
        // punctuation becomes a blank and separates words.
        if (unicode::is_alphanumeric(cp) || cp == U'-' || cp == U'.' || cp == U'_') cleaned.append(lower, off, len);
        else cleaned.push_back(' ');
    });

    // The limit bounds only this walk: it is checked after each remaining word, so a list already
    // at 8 from the label and the technical keywords still takes one word.
    for (auto word : unicode::split_white_space(cleaned)) {
        if (word.size() < 3 || is_stopword(word) || all_numeric(word)) continue;
        push_unique(list, word);
        if (list.size() >= 8) break;
    }
    return list;
}

}  // namespace velmora::knowledge
