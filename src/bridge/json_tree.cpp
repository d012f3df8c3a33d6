// The number-keeping JSON tree: member lookup, its reading through the core JSON reader and the
// pretty writer.
#include "bridge/json_tree.hpp"

#include "core/json_reader.hpp"

#include <algorithm>

namespace velmora::bridge {

// Reads JSON text into a tree of nodes and writes such a tree back as indented text, so that a
// number nobody touched comes out with the characters it came in with. The core reader drives a
// builder, which keeps a stack of the containers still open and hangs each finished value into the
// one on top. Object members stay sorted by key, and lookup, insertion and removal all search by
// that order, so appending to `members` directly would break them.
JsonNode::JsonNode() = default;

namespace {

// The first member whose key is not less than `key`: with "a" and "c" present, "b" yields the
// position of "c". Callers therefore compare the key again before they treat the result as a
// match.
auto member_lower_bound(std::vector<std::pair<std::string, JsonNode>>& m, std::string_view key) {
    return std::lower_bound(m.begin(), m.end(), key,
                            [](const auto& p, std::string_view k) { return std::string_view(p.first) < k; });
}

}  // namespace

JsonNode* JsonNode::find(std::string_view key) {
    auto it = member_lower_bound(members, key);
    return it != members.end() && it->first == key ? &it->second : nullptr;
}

// The cast only reaches the lookup above, which changes nothing, and the result is const again.
const JsonNode* JsonNode::find(std::string_view key) const { return const_cast<JsonNode*>(this)->find(key); }

// Inserting shifts the vector's elements or reallocates it, so pointers obtained from `find`
// earlier must not be used afterwards.
void JsonNode::set(const std::string& key, JsonNode value) {
    auto it = member_lower_bound(members, key);
    if (it != members.end() && it->first == key) it->second = std::move(value);
    else members.emplace(it, key, std::move(value));
}

bool JsonNode::erase(std::string_view key) {
    auto it = member_lower_bound(members, key);
    if (it == members.end() || it->first != key) return false;
    members.erase(it);
    return true;
}

Json JsonNode::to_json() const {
    switch (kind) {
        case Kind::Null: return nullptr;
        case Kind::Boolean: return boolean;
        // The written form ends here: the result holds what Json::parse makes of the text, which
        // must be a valid JSON number.
        case Kind::Number: return Json::parse(text);
        case Kind::String: return text;
        case Kind::Array: {
            Json a = Json::array();
            for (const auto& i : items) a.push_back(i.to_json());
            return a;
        }
        case Kind::Object: {
            Json o = Json::object();
            for (const auto& [k, v] : members) o[k] = v.to_json();
            return o;
        }
    }
    return nullptr;
}

namespace {

// Builds the tree from the reader's events; a number keeps the text it was written with.
class TreeBuilder final : public JsonEvents {
public:
    JsonRefusal on_null() override { return put(JsonNode{}); }
    JsonRefusal on_bool(bool value) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Boolean;
        n.boolean = value;
        return put(std::move(n));
    }
    // The converted value is ignored and the characters are copied: 1.10 stays 1.10 instead of
    // becoming 1.1.
    JsonRefusal on_number(std::string_view text, JsonNumberValue) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Number;
        n.text = std::string(text);
        return put(std::move(n));
    }
    JsonRefusal on_string(std::string& value) override { return put(JsonNode::string(std::move(value))); }
    JsonRefusal begin_object() override {
        open_.push_back({JsonNode::object(), {}});
        return std::nullopt;
    }
    // Held until the member's value arrives. A nested container gets its own stack entry, so the
    // outer key survives it.
    JsonRefusal key(std::string& name) override {
        open_.back().key = std::move(name);
        return std::nullopt;
    }
    JsonRefusal end_object() override {
        // Taken off the stack before `put`, which must find the parent on top: in {"a":[1]} the
        // finished array goes into the object under "a".
        JsonNode done = std::move(open_.back().node);
        open_.pop_back();
        return put(std::move(done));
    }
    JsonRefusal begin_array() override {
        JsonNode n;
        n.kind = JsonNode::Kind::Array;
        open_.push_back({std::move(n), {}});
        return std::nullopt;
    }
    // Closing does not depend on the container's kind.
    JsonRefusal end_array() override { return end_object(); }

    JsonNode root;

private:
    // With nothing open the value is the document's root. The builder itself never refuses a
    // value.
    JsonRefusal put(JsonNode n) {
        if (open_.empty()) root = std::move(n);
        else if (JsonNode& parent = open_.back().node; parent.kind == JsonNode::Kind::Object)
            parent.set(open_.back().key, std::move(n));  // a repeated key keeps its last value
        else parent.items.push_back(std::move(n));
        return std::nullopt;
    }

    struct Open {
        JsonNode node;
        std::string key;
    };
    std::vector<Open> open_;
};

// The caller has already indented the node's first line; `depth` places its closing bracket. For
// {"a":[1]} from depth 0, the member gets two spaces, the 1 four and the "]" two.
void write_node(const JsonNode& n, std::string& out, int depth) {
    auto indent = [&](int d) { out.append(static_cast<std::size_t>(d) * 2, ' '); };
    switch (n.kind) {
        case JsonNode::Kind::Null: out += "null"; return;
        case JsonNode::Kind::Boolean: out += n.boolean ? "true" : "false"; return;
        case JsonNode::Kind::Number: out += n.text; return;
        case JsonNode::Kind::String: out += dump_json(Json(n.text)); return;
        case JsonNode::Kind::Array:
            // Without this case an empty array would be split over two lines.
            if (n.items.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (std::size_t i = 0; i < n.items.size(); ++i) {
                indent(depth + 1);
                write_node(n.items[i], out, depth + 1);
                out += i + 1 < n.items.size() ? ",\n" : "\n";
            }
            indent(depth);
            out += ']';
            return;
        case JsonNode::Kind::Object:
            if (n.members.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            for (std::size_t i = 0; i < n.members.size(); ++i) {
                indent(depth + 1);
                out += dump_json(Json(n.members[i].first));
                out += ": ";
                write_node(n.members[i].second, out, depth + 1);
                out += i + 1 < n.members.size() ? ",\n" : "\n";
            }
            indent(depth);
            out += '}';
            return;
    }
}

}  // namespace

std::variant<JsonNode, std::string> parse_json_tree(std::string_view text) {
    TreeBuilder builder;
    // A set `error` means failure: its text is returned and the partly built tree is dropped.
    if (auto error = read_json(text, builder)) return *std::move(error);
    return std::move(builder.root);
}

std::string write_json_tree(const JsonNode& root) {
    std::string out;
    write_node(root, out, 0);
    return out;
}

}  // namespace velmora::bridge
