// A JSON tree that keeps every number exactly as written (so "1.10" and a 20-digit integer survive a
// rewrite), read by the core JSON reader, and its pretty writer with sorted keys.
#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::bridge {

// One JSON value. Numbers keep their source text; object members stay sorted by key in ascending
// byte order (a repeated key keeps its last value).
struct JsonNode {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a number's text as written, or a string's decoded value
    std::vector<JsonNode> items;
    std::vector<std::pair<std::string, JsonNode>> members;

    // Declared here, defined with the reader: a defaulted constructor in the class would ask
    // whether the members' pair type is default constructible while this type is still incomplete.
    JsonNode();
    static JsonNode object();
    static JsonNode string(std::string s);

    bool is_object() const { return kind == Kind::Object; }
    JsonNode* find(std::string_view key);
    const JsonNode* find(std::string_view key) const;
    // Inserts or replaces the member, keeping the key order.
    void set(const std::string& key, JsonNode value);
    bool erase(std::string_view key);

    // The same value as the program's generic JSON type (numbers as that parser reads their text).
    Json to_json() const;
};

inline JsonNode JsonNode::object() {
    JsonNode n;
    n.kind = Kind::Object;
    return n;
}
inline JsonNode JsonNode::string(std::string s) {
    JsonNode n;
    n.kind = Kind::String;
    n.text = std::move(s);
    return n;
}

// The document, or the parser's message (the same reader and texts as every other JSON file).
std::variant<JsonNode, std::string> parse_json_tree(std::string_view text);

// Pretty form: two blanks per level, "key": value, {} and [] when empty, UTF-8 kept, no final newline.
std::string write_json_tree(const JsonNode& root);

}  // namespace velmora::bridge
