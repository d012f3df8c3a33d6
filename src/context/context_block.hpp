// The context that travels with the agent: the block put in front of every chat message (sticky
// context and auto-load memory) and the text of the one-time "set-context" sent when a window
// starts (the bridge sends it).
#pragma once

#include "core/app_context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace velmora::context {

// The rendered critical-context block followed by the auto-load memory section, or nothing (no
// Database, a poisoned lock, no sticky rows, or only white space). Never fails; called by the send
// pipeline for every outgoing message. Holds the Database lock for its statements only.
std::optional<std::string> build_context_block(AppContext& app);

// Where build_session_start_context gets the session-start knowledge hints. Without a registered source it
// asks the knowledge base (knowledge::fetch_session_hints); a source put into app.services replaces
// that (tests, or another hint provider). `fetch` gets the current project name (or none) and
// answers the hint text (possibly empty) or an error text.
struct SessionHintsSource {
    std::function<Result<std::string>(const std::optional<std::string>& project_name)> fetch;
};

struct StickyContextStatus {
    bool loaded = false;
    std::size_t entries = 0;
    std::size_t estimated_tokens = 0;
    bool has_user_info = false;
    bool has_project = false;
    std::size_t credentials_count = 0;
    std::size_t rules_count = 0;
};
void to_json(OrderedJson& j, const StickyContextStatus& s);

// The session-start context: the block and the session hints joined by a blank line (either alone
// when the other is missing), and the counts of the sticky rows (not yet loaded, no tokens). No
// text when there is neither; the hint step's and the no-context line are printed here.
struct SessionStartContext {
    std::optional<std::string> text;
    StickyContextStatus status;
};
SessionStartContext build_session_start_context(AppContext& app);

}  // namespace velmora::context
