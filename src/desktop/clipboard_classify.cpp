// Classification of clipboard texts by fixed prefixes, words and code markers.
#include "desktop/clipboard_classify.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace velmora::desktop {

namespace {

// Sorts a text into one of four kinds, or none, by cheap substring tests, and builds the JSON
// payload that carries the text with its kind and a suggestion. The classifier tries its rules
// from most to least specific and stops at the first hit. Its result then selects both strings in
// the payload. Nothing here keeps state between calls.
constexpr std::size_t kMaxPathBytes = 499;

constexpr std::array<std::string_view, 11> kErrorWords = {"error",     "Error",     "ERROR",      "exception",
                                                          "Exception", "traceback", "Traceback",  "panic",
                                                          "PANIC",     "at line",   "stack trace"};

// A marker ending in a blank only matches with that blank after the word, which a plain substring
// test gives for free.
constexpr std::array<std::string_view, 19> kCodeMarkers = {
    "fn ", "function ", "def ",  "class ", "import ", "const ", "let ", "var ", "pub ", "async ",
    "=>",  "->",        "<?php", "#!/",    "{",       "}",      "();",  "= {",  "= ["};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string_view content_type_name(ClipboardContentType type) {
    switch (type) {
        case ClipboardContentType::Url: return "Url";
        case ClipboardContentType::Path: return "Path";
        case ClipboardContentType::Error: return "Error";
        case ClipboardContentType::Code: return "Code";
    }
    // Reached only if the value is none of the four enumerators; the same holds for the suggestion
    // below.
    return "Code";
}

std::string_view content_type_suggestion(ClipboardContentType type) {
    switch (type) {
        case ClipboardContentType::Url: return "URL zusammenfassen?";
        case ClipboardContentType::Path: return "Datei analysieren?";
        case ClipboardContentType::Error: return "Fehler analysieren?";
        case ClipboardContentType::Code: return "Code erklären?";
    }
    return "Code erklären?";
}

std::optional<ClipboardContentType> classify_clipboard_text(std::string_view text) {
    if (text.starts_with("http://") || text.starts_with("https://")) return ClipboardContentType::Url;
    // Must precede the error words: "/var/log/error.log" is a path, not an error. A text of 500
    // bytes or more falls through to the later rules.
    if (text.starts_with("/") && !contains(text, "\n") && text.size() <= kMaxPathBytes)
        return ClipboardContentType::Path;
    if (std::any_of(kErrorWords.begin(), kErrorWords.end(), [&](auto w) { return contains(text, w); }))
        return ClipboardContentType::Error;
    // Counts distinct markers, not occurrences, and overlapping ones count separately: "x = {"
    // holds both "{" and "= {", so it reaches two, while "a -> b -> c" stays at one.
    auto markers = std::count_if(kCodeMarkers.begin(), kCodeMarkers.end(), [&](auto m) { return contains(text, m); });
    if (markers >= 2) return ClipboardContentType::Code;
    // More than three lines: at least three line feeds, since the text is trimmed.
    if (std::count(text.begin(), text.end(), '\n') >= 3 && contains(text, "{")) return ClipboardContentType::Code;
    return std::nullopt;
}

// The order of the assignments sets the key order.
OrderedJson clipboard_changed_payload(std::string_view text, ClipboardContentType type) {
    OrderedJson payload = OrderedJson::object();
    payload["content"] = std::string(text);
    payload["content_type"] = std::string(content_type_name(type));
    payload["suggestion"] = std::string(content_type_suggestion(type));
    return payload;
}

}  // namespace velmora::desktop
