// What kind of text the clipboard holds (web address, file path, error report, program code), the
// suggestion shown for each kind and the payload of the `clipboard-changed` event.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string_view>

namespace velmora::desktop {

enum class ClipboardContentType { Url, Path, Error, Code };

// "Url", "Path", "Error", "Code".
std::string_view content_type_name(ClipboardContentType type);
// The German suggestion of what the agent could do with such a text.
std::string_view content_type_suggestion(ClipboardContentType type);

// The kind of an already trimmed text, or none. Byte lengths, case-sensitive substring tests; the
// first rule that holds decides.
std::optional<ClipboardContentType> classify_clipboard_text(std::string_view text);

// {content, content_type, suggestion} in this key order.
OrderedJson clipboard_changed_payload(std::string_view text, ClipboardContentType type);

}  // namespace velmora::desktop
