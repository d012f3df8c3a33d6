// libFuzzer target over what the bridge reader does with untrusted daemon bytes: the line
// splitter (with chunk boundaries chosen by the input), the UTF-8 check, the BridgeMessage decoder,
// the payload records and re-serialising payloads; plus the document reader used for ~/.claude.json.
#include "bridge/protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace velmora::bridge;

namespace {

void consume_line(std::string_view line) {
    if (!is_valid_utf8(line)) return;
    auto parsed = parse_bridge_message(line);
    if (auto* m = std::get_if<BridgeMessage>(&parsed)) {
        if (m->payload) {
            (void)velmora::dump_json(*m->payload);
            (void)agent_event_from_value(*m->payload);
            (void)tool_event_from_value(*m->payload);
        }
        if (m->result) (void)velmora::dump_json(*m->result);
    } else {
        (void)utf8_prefix(line, 100);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read size, so the same stream is also cut at odd places.
    std::size_t chunk = 1 + data[0] % 64;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    LineSplitter splitter;
    auto on_line = [](std::string_view line) {
        consume_line(line);
        return true;
    };
    for (std::size_t i = 0; i < stream.size(); i += chunk) splitter.feed(stream.substr(i, chunk), on_line);
    splitter.finish(on_line);

    if (is_valid_utf8(stream)) (void)parse_json_document(stream);
    return 0;
}
