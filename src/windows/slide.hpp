// Slide: one slide of the presentation window, as presentation_send_slide takes it and the
// `presentation-slide` event carries it.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>

namespace velmora {

struct Slide {
    std::string type;  // "text", "mermaid" or "code"; not checked here, the page shows any other type as text
    std::optional<std::string> title;
    std::string content;
    std::optional<std::string> language;  // of a code slide

    // Unknown keys are ignored; a missing type or content throws ShapeError naming the field.
    static Slide from_json(const Json& v);
    // type and content always, title and language only when present.
    OrderedJson to_json() const;
};

}  // namespace velmora
