// IDE request and reply frames; see ide_wire.hpp.
#include "desktop/ide_wire.hpp"

#include "core/json_reader.hpp"
#include "core/utf8.hpp"

#include <variant>

namespace velmora::ide {

std::string encode_request_frame(const std::string& id, const std::string& command, const Json& args) {
    OrderedJson frame;
    frame["id"] = id;
    frame["command"] = command;
    frame["args"] = args;
    return dump_json(frame);
}

std::optional<IdeResponse> decode_response_frame(std::string_view text) {
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    auto parsed = parse_json_document(text);
    auto* value = std::get_if<Json>(&parsed);
    if (!value || !value->is_object()) return std::nullopt;

    auto id = value->find("id");
    if (id == value->end() || !id->is_string()) return std::nullopt;
    IdeResponse response{id->get<std::string>(), std::nullopt, Json(nullptr)};

    if (auto error = value->find("error"); error != value->end()) {
        if (error->is_string()) response.error = error->get<std::string>();
        else if (!error->is_null()) return std::nullopt;
    }
    if (auto result = value->find("result"); result != value->end()) response.result = std::move(*result);
    return response;
}

}  // namespace velmora::ide
