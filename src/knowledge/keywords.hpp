// Keyword extraction and project detection for chat messages: two pure text functions that feed
// the hint engine (no database, no lock, no clock).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::knowledge {

// The project a message is about: the label of the first keyword group found in the lower-cased
// text, else the lower-cased path segment after "projekte/" (blanks as "-") when longer than 2 bytes.
std::optional<std::string> detect_project(std::string_view text);

// Up to about eight search words: the project label, the technical keywords found in the text,
// then the remaining words (no short words, stop words or all-numeric words) until 8 are held.
std::vector<std::string> extract_keywords(std::string_view text);

}  // namespace velmora::knowledge
