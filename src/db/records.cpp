// JSON forms of the store's records.
#include "db/records.hpp"

#include "core/args.hpp"

#include <initializer_list>

namespace velmora {

namespace {

// An argument record as an object: objects pass through; an array of exactly the field values in
// field order becomes the object of those fields; anything else is a shape error.
Json as_record(const Json& v, std::initializer_list<const char*> fields, const char* type) {
    // Objects are returned as they are; missing or extra keys are not looked at here.
    if (v.is_object()) return v;
    if (v.is_array()) {
        // The length must match exactly, with no padding or cutting. Six values for a ChatMessage
        // give "invalid length 6, expected struct ChatMessage with 7 elements".
        if (v.size() != fields.size())
            throw ShapeError("invalid length " + std::to_string(v.size()) + ", expected " + type + " with " +
                             std::to_string(fields.size()) + " elements");
        Json obj = Json::object();
        std::size_t i = 0;
        // Values are paired with names purely by position, so the order of each caller's field
        // list is part of the accepted input format. Swapping two names of the same type would
        // swap their values without an error.
        for (const char* f : fields) obj[f] = v[i++];
        return obj;
    }
    // This call has to throw, since no return follows it.
    throw_invalid_type(v, type);
}

// An empty optional becomes null instead of dropping the key, so a record's reply has the same
// keys whatever is set. An empty string stays "" and remains distinct from null.
template <class T>
OrderedJson opt(const std::optional<T>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

}  // namespace

Session Session::from_json(const Json& v) {
    // Unlike the other records, a session has no array form: the page only ever sends it as an object.
    if (!v.is_object()) throw_invalid_type(v, "struct Session");
    const Json obj = as_record(v,
                               {"id", "claude_session_id", "title", "working_dir", "message_count", "token_input",
                                "token_output", "cost_usd", "status", "created_at", "updated_at", "last_message"},
                               "struct Session");
    FieldReader r(obj, "struct Session");
    Session s;
    // Plain members are read with req and std::optional members with opt. Changing a member from
    // one kind to the other means changing its read here and its line in to_json together.
    s.id = r.req<std::string>("id");
    s.claude_session_id = r.opt<std::string>("claude_session_id");
    s.title = r.req<std::string>("title");
    s.working_dir = r.opt<std::string>("working_dir");
    s.message_count = r.req<std::int64_t>("message_count");
    s.token_input = r.req<std::int64_t>("token_input");
    s.token_output = r.req<std::int64_t>("token_output");
    s.cost_usd = r.req<double>("cost_usd");
    s.status = r.req<std::string>("status");
    s.created_at = r.req<std::string>("created_at");
    s.updated_at = r.req<std::string>("updated_at");
    s.last_message = r.opt<std::string>("last_message");
    return s;
}

ChatMessage ChatMessage::from_json(const Json& v) {
    // In the array form, counting from zero, value 3 is the content, 4 the model, 5 the agent_id
    // and 6 the timestamp.
    const Json obj =
        as_record(v, {"id", "session_id", "role", "content", "model", "agent_id", "timestamp"}, "struct ChatMessage");
    FieldReader r(obj, "struct ChatMessage");
    ChatMessage m;
    m.id = r.req<std::string>("id");
    m.session_id = r.req<std::string>("session_id");
    m.role = r.req<std::string>("role");
    m.content = r.req<std::string>("content");
    m.model = r.opt<std::string>("model");
    m.agent_id = r.opt<std::string>("agent_id");
    m.timestamp = r.req<std::string>("timestamp");
    return m;
}

Project Project::from_json(const Json& v) {
    // Eight names for eight members: a new field needs a place in this list as well as a read
    // below, and it changes the array length that is accepted.
    const Json obj = as_record(
        v, {"id", "name", "working_dir", "claude_md_path", "description", "last_used", "created_at", "session_count"},
        "struct Project");
    FieldReader r(obj, "struct Project");
    Project p;
    p.id = r.req<std::string>("id");
    p.name = r.req<std::string>("name");
    p.working_dir = r.req<std::string>("working_dir");
    p.claude_md_path = r.opt<std::string>("claude_md_path");
    p.description = r.opt<std::string>("description");
    p.last_used = r.req<std::string>("last_used");
    p.created_at = r.req<std::string>("created_at");
    p.session_count = r.req<std::int64_t>("session_count");
    return p;
}

MonitorEvent MonitorEvent::from_json(const Json& v) {
    // Nine names, with agent_id before session_id. Both are optional strings, so exchanging them
    // here would go unnoticed by the type checks.
    const Json obj = as_record(
        v, {"id", "timestamp", "event_type", "summary", "details", "agent_id", "session_id", "duration_ms", "error"},
        "struct MonitorEvent");
    FieldReader r(obj, "struct MonitorEvent");
    MonitorEvent e;
    e.id = r.req<std::string>("id");
    e.timestamp = r.req<std::string>("timestamp");
    e.event_type = r.req<std::string>("event_type");
    e.summary = r.req<std::string>("summary");
    e.details = r.opt<std::string>("details");
    e.agent_id = r.opt<std::string>("agent_id");
    e.session_id = r.opt<std::string>("session_id");
    // The one optional number in these records: an empty duration is kept apart from a measured 0.
    e.duration_ms = r.opt<std::int64_t>("duration_ms");
    e.error = r.opt<std::string>("error");
    return e;
}

CheckpointSummary CheckpointSummary::of(const Checkpoint& c) {
    // Filled by position, so the values must follow the member order of CheckpointSummary; five
    // neighbouring strings would let a swap compile. has_diff only asks whether content_after is
    // present: an empty text after the change still gives true, and the two contents are not
    // compared.
    return {c.tool_id, c.tool_name, c.file_path, c.status, c.created_at, c.content_after.has_value()};
}

// nlohmann's library finds these to_json overloads by argument type. Assigning a fresh object
// first drops whatever j held, and OrderedJson keeps insertion order, so the order of the lines
// below is the order of the keys in the reply.
void to_json(OrderedJson& j, const Session& s) {
    j = OrderedJson::object();
    j["id"] = s.id;
    j["claude_session_id"] = opt(s.claude_session_id);
    j["title"] = s.title;
    j["working_dir"] = opt(s.working_dir);
    j["message_count"] = s.message_count;
    j["token_input"] = s.token_input;
    j["token_output"] = s.token_output;
    j["cost_usd"] = s.cost_usd;
    j["status"] = s.status;
    j["created_at"] = s.created_at;
    j["updated_at"] = s.updated_at;
    j["last_message"] = opt(s.last_message);
}

// The same seven keys in the same order are written by hand in append_chat_message_json; a change
// here must be made there too.
void to_json(OrderedJson& j, const ChatMessage& m) {
    j = OrderedJson::object();
    j["id"] = m.id;
    j["session_id"] = m.session_id;
    j["role"] = m.role;
    j["content"] = m.content;
    j["model"] = opt(m.model);
    j["agent_id"] = opt(m.agent_id);
    j["timestamp"] = m.timestamp;
}

// Keys follow the field list in Project::from_json, so replies and the array form share one order.
void to_json(OrderedJson& j, const Project& p) {
    j = OrderedJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["working_dir"] = p.working_dir;
    j["claude_md_path"] = opt(p.claude_md_path);
    j["description"] = opt(p.description);
    j["last_used"] = p.last_used;
    j["created_at"] = p.created_at;
    j["session_count"] = p.session_count;
}

// Five of the nine values can be null: details, agent_id, session_id, duration_ms and error.
void to_json(OrderedJson& j, const MonitorEvent& e) {
    j = OrderedJson::object();
    j["id"] = e.id;
    j["timestamp"] = e.timestamp;
    j["event_type"] = e.event_type;
    j["summary"] = e.summary;
    j["details"] = opt(e.details);
    j["agent_id"] = opt(e.agent_id);
    j["session_id"] = opt(e.session_id);
    j["duration_ms"] = opt(e.duration_ms);
    j["error"] = opt(e.error);
}

void to_json(OrderedJson& j, const CheckpointSummary& c) {
    j = OrderedJson::object();
    j["tool_id"] = c.tool_id;
    j["tool_name"] = c.tool_name;
    j["file_path"] = c.file_path;
    j["status"] = c.status;
    j["created_at"] = c.created_at;
    // Stands in for the contents, which the summary does not carry, so a list of checkpoints stays
    // small however large the files are.
    j["has_diff"] = c.has_diff;
}

// Both cmd_get_db_stats and cmd_init_database answer with this record, so a changed key affects
// the two replies alike.
void to_json(OrderedJson& j, const DbStats& s) {
    j = OrderedJson::object();
    j["permissions"] = s.permissions;
    j["audit_entries"] = s.audit_entries;
    j["memory_entries"] = s.memory_entries;
    j["patterns"] = s.patterns;
    j["db_size_kb"] = s.db_size_kb;
}

}  // namespace velmora
