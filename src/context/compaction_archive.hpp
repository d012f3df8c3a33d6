// Compaction archive and project context: what a session's messages said (decisions, open TODOs,
// mentioned files) kept before compaction, read back as a record or rendered text, plus the
// context-failure log.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::context {

struct Decision {
    std::string topic;
    std::string decision;
    std::optional<std::string> reason;
};
void to_json(OrderedJson& j, const Decision& d);

struct ExtractedContext {
    std::string session_id;
    std::string extracted_at;
    std::vector<Decision> decisions;
    std::vector<std::string> open_questions;
    std::vector<std::string> key_insights;  // never filled by the extraction
    std::vector<std::string> mentioned_files;
    std::vector<std::string> mentioned_tools;  // never filled by the extraction
};
void to_json(OrderedJson& j, const ExtractedContext& e);

struct ProjectContext {
    std::optional<std::string> claude_md_summary;  // always null
    std::vector<Decision> decisions;
    std::vector<std::string> open_todos;
    std::vector<std::string> key_insights;
};
void to_json(OrderedJson& j, const ProjectContext& p);

// The scan of the message texts (no database): fills decisions, open questions and files.
void scan_messages(const Json& messages, ExtractedContext& out);

// Newest archive row of the session by extracted_at; unreadable list columns read as empty lists.
Result<std::optional<ExtractedContext>> latest_compacting_archive(sqlite::Connection& conn,
                                                                  const std::string& session_id);
ProjectContext project_context_from_archive(const std::optional<ExtractedContext>& archive);
// The "<project-context>" block, or "" when nothing renders.
std::string render_project_context(const ProjectContext& ctx);

// The commands' operations.
Result<ExtractedContext> extract_context_before_compacting(Database& db, const std::string& session_id,
                                                           const std::string& messages_json);
ProjectContext get_project_context(Database& db, const std::string& session_id);
Result<std::string> get_full_context(Database& db, const std::optional<std::string>& session_id);
Status log_context_failure(Database& db, const std::string& session_id, const std::string& context_type,
                           const std::string& expected, const std::string& actual);

}  // namespace velmora::context
