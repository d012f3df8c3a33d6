// Automatic error patterns: a repeated tool error becomes (or extends) a 'fehler' entry of the
// knowledge base, keyed by the error key in its tags.
#pragma once

#include "core/result.hpp"
#include "knowledge/knowledge_store.hpp"

#include <cstdint>
#include <string>

namespace velmora::knowledge {

// Title, body and tags of a new pattern entry.
std::string error_pattern_title(const std::string& message, const std::string& tool);
std::string error_pattern_body(const std::string& message, const std::string& tool, const std::string& error_hash,
                               std::int32_t occurrence_count);
std::string error_pattern_tags(const std::string& tool, const std::string& error_hash);

// Finds the active 'fehler' entry whose tags contain the key and appends an occurrence line, or
// creates a new entry; gives the entry id.
Result<std::int64_t> auto_save_error_pattern(const KnowledgeConfig& cfg, const std::string& error_hash,
                                             const std::string& error_message, const std::string& tool,
                                             std::int32_t occurrence_count);

}  // namespace velmora::knowledge
