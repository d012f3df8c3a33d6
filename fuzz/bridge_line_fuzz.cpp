// libFuzzer target over what the bridge reader does with untrusted daemon bytes: the line
// splitter (with chunk boundaries chosen by the input), the UTF-8 check, the BridgeMessage decoder,
// the payload records and re-serialising payloads. The whole input is also read as a document by
// the generic reader and by the number-keeping tree used for ~/.claude.json, checked against the
// decoder: where their rules agree they accept and refuse alike, and the tree's number texts read
// as the decoder's numbers.
#include "bridge/json_tree.hpp"
#include "bridge/protocol.hpp"
#include "core/json_reader.hpp"
#include "core/line_splitter.hpp"
#include "core/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmora::bridge;
using velmora::Json;
namespace unicode = velmora::unicode;

namespace {

void consume_line(std::string_view line) {
    if (!unicode::is_valid_utf8(line)) return;
    auto parsed = parse_bridge_message(line);
    if (auto* m = std::get_if<BridgeMessage>(&parsed)) {
        if (m->payload) {
            (void)velmora::dump_json(*m->payload);
            (void)agent_event_from_value(*m->payload);
            (void)tool_event_from_value(*m->payload);
        }
        if (m->result) (void)velmora::dump_json(*m->result);
    } else {
        (void)unicode::truncate_bytes_floor(line, 100);
    }
}

void require(bool ok) {
    if (!ok) std::abort();
}

// The tree holds the same value as the decoder built: same shape, strings and keys, and every
// number's kept text reads as the decoder's number.
void require_same(const JsonNode& node, const Json& value) {
    switch (node.kind) {
        case JsonNode::Kind::Null: return require(value.is_null());
        case JsonNode::Kind::Boolean: return require(value.is_boolean() && value.get<bool>() == node.boolean);
        case JsonNode::Kind::String: return require(value.is_string() && value.get<std::string>() == node.text);
        case JsonNode::Kind::Number: {
            auto reread = velmora::parse_json_document(node.text);
            require(std::holds_alternative<Json>(reread) && value.is_number());
            const Json& number = std::get<Json>(reread);
            require(number.type() == value.type() && number == value);
            return;
        }
        case JsonNode::Kind::Array:
            require(value.is_array() && value.size() == node.items.size());
            for (std::size_t i = 0; i < node.items.size(); ++i) require_same(node.items[i], value[i]);
            return;
        case JsonNode::Kind::Object:
            require(value.is_object() && value.size() == node.members.size());
            for (const auto& [key, member] : node.members) {
                auto it = value.find(key);
                require(it != value.end());
                require_same(member, *it);
            }
            return;
    }
}

// Errors only the decoder has: its record rules, not the JSON syntax.
bool decoder_rule(const std::string& error) {
    return error.starts_with("duplicate field") || error.starts_with("missing field") ||
           error.starts_with("invalid type");
}

void compare_readers(std::string_view text) {
    auto tree = parse_json_tree(text);
    auto generic = velmora::parse_json_document(text);
    auto message = parse_bridge_message(text);
    // The tree and the generic value come from the same reader: the same verdict and error text.
    require(tree.index() == generic.index());
    if (auto* e = std::get_if<std::string>(&tree)) require(*e == std::get<std::string>(generic));

    if (auto* m = std::get_if<BridgeMessage>(&message)) {
        require(std::holds_alternative<JsonNode>(tree));
        const JsonNode& root = std::get<JsonNode>(tree);
        require(root.is_object());
        if (m->payload) {
            const JsonNode* payload = root.find("payload");
            require(payload != nullptr);
            require_same(*payload, *m->payload);
        }
        if (m->result) {
            const JsonNode* result = root.find("result");
            require(result != nullptr);
            require_same(*result, *m->result);
        }
        return;
    }
    const std::string& error = std::get<std::string>(message);
    if (auto* e = std::get_if<std::string>(&tree)) {
        // A text the tree refuses is refused by the decoder too, with the same syntax error unless
        // one of its record rules stopped it first.
        require(decoder_rule(error) || error == *e);
    } else {
        require(decoder_rule(error));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read size, so the same stream is also cut at odd places.
    std::size_t chunk = 1 + data[0] % 64;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    velmora::LineSplitter splitter;
    auto on_line = [](std::string_view line) {
        consume_line(line);
        return true;
    };
    for (std::size_t i = 0; i < stream.size(); i += chunk) splitter.feed(stream.substr(i, chunk), on_line);
    splitter.finish(on_line);

    if (unicode::is_valid_utf8(stream)) compare_readers(stream);
    return 0;
}
