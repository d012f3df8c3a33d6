// The stored records of the local store (sessions, chat messages, projects, monitor events, file
// checkpoints, statistics): their JSON forms (replies in field order, arguments as objects in any
// key order or, except a Session, as arrays of the values in field order).
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

struct Session {
    std::string id;
    std::optional<std::string> claude_session_id;
    std::string title;
    std::optional<std::string> working_dir;
    std::int64_t message_count = 0;
    std::int64_t token_input = 0;
    std::int64_t token_output = 0;
    double cost_usd = 0.0;
    std::string status = "active";
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_message;

    static Session from_json(const Json& v);
};

struct ChatMessage {
    std::string id;
    std::string session_id;
    std::string role;
    std::string content;
    std::optional<std::string> model;
    std::optional<std::string> agent_id;
    std::string timestamp;

    static ChatMessage from_json(const Json& v);
};

struct Project {
    std::string id;
    std::string name;
    std::string working_dir;
    std::optional<std::string> claude_md_path;
    std::optional<std::string> description;
    std::string last_used;
    std::string created_at;
    std::int64_t session_count = 0;

    static Project from_json(const Json& v);
};

struct MonitorEvent {
    std::string id;
    std::string timestamp;
    std::string event_type;
    std::string summary;
    std::optional<std::string> details;
    std::optional<std::string> agent_id;
    std::optional<std::string> session_id;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> error;

    static MonitorEvent from_json(const Json& v);
};

struct Checkpoint {
    std::string tool_id;
    std::string session_id;
    std::string tool_name;
    std::string file_path;
    std::string content_before;
    std::optional<std::string> content_after;
    std::string status;
    std::string created_at;
};

// One item of list_checkpoints: the checkpoint without its contents and session.
struct CheckpointSummary {
    std::string tool_id;
    std::string tool_name;
    std::string file_path;
    std::string status;
    std::string created_at;
    bool has_diff = false;

    static CheckpointSummary of(const Checkpoint& c);
};

struct DbStats {
    std::uint64_t permissions = 0;
    std::uint64_t audit_entries = 0;
    std::uint64_t memory_entries = 0;
    std::uint64_t patterns = 0;
    std::uint64_t db_size_kb = 0;

    bool operator==(const DbStats&) const = default;
};

void to_json(OrderedJson& j, const Session& s);
void to_json(OrderedJson& j, const ChatMessage& m);
void to_json(OrderedJson& j, const Project& p);
void to_json(OrderedJson& j, const MonitorEvent& e);
void to_json(OrderedJson& j, const CheckpointSummary& c);
void to_json(OrderedJson& j, const DbStats& s);

}  // namespace velmora
