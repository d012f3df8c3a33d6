// Learned patterns (table patterns) and issue detection: the first stored pattern whose trigger text
// occurs in an error message, compared after full Unicode lower-casing.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::context {

struct Pattern {
    std::string id;
    std::string name;
    std::string description;
    std::string trigger_text;  // "trigger" in JSON
    std::string old_approach;
    std::string new_approach;
    std::string reason;
    std::uint32_t occurrence_count = 1;
    bool auto_corrected = false;
    std::string created_at;
    std::string updated_at;

    static Pattern from_json(const Json& v);  // throws ShapeError
};
void to_json(OrderedJson& j, const Pattern& p);

inline constexpr std::size_t kIssuePreviewBytes = 50;

Status save_pattern(Database& db, const Pattern& p);
// The first pattern (natural table order) whose trigger occurs in the message, ignoring case; a row
// with a NULL trigger never matches. One unreadable row fails the call.
Result<std::optional<Pattern>> detect_issue(Database& db, const std::string& error_message, const std::string& context);

}  // namespace velmora::context
