// Tool hints: knowledge entries that fit the tool the agent starts and what it works on.
#pragma once

#include "core/result.hpp"
#include "knowledge/knowledge_store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::knowledge {

// The search text for a tool call: the tool name, the words its command or path implies, then the
// long (5+ bytes) lower-cased words among the context's first ten.
std::string tool_hint_search_text(const std::string& tool, const std::optional<std::string>& command,
                                  const std::optional<std::string>& context);

// At most three active entries matching the search text, highest priority and newest first.
Result<std::vector<KnowledgeEntry>> query_tool_hints(const KnowledgeConfig& cfg, const std::string& tool,
                                                     const std::optional<std::string>& command,
                                                     const std::optional<std::string>& context);

// The entries as one "<knowledge-hints>" text block for the tool (the empty text for none).
std::string format_tool_hint_block(const std::string& tool, const std::vector<KnowledgeEntry>& entries);

}  // namespace velmora::knowledge
