// The frames exchanged with the IDE extension: the request frame this program sends and the reply
// frame it reads back, matched by the request's id.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::ide {

// One reply of the extension. `error` present wins over any result; `result` is null when the
// extension sent none or null.
struct IdeResponse {
    std::string id;
    std::optional<std::string> error;
    Json result;
};

// Compact JSON object with the keys id, command, args in this order.
std::string encode_request_frame(const std::string& id, const std::string& command, const Json& args);

// The reply in a text frame, or nothing when the text is not one: not a single JSON object, `id`
// missing or not text, or `error` neither text nor null. Other keys are ignored.
std::optional<IdeResponse> decode_response_frame(std::string_view text);

// Only the `id` of a reply frame, read without building the rest of it (for a reply too large to
// hand on): nothing when the text is no JSON object or its `id` is missing or not text.
std::optional<std::string> response_frame_id(std::string_view text);

}  // namespace velmora::ide
