// The browser-control note: browser automation runs through the agent's MCP server for it, not
// through this program.
#pragma once

#include "core/json.hpp"

#include <string>

namespace velmora {

struct PlaywrightInfo {
    bool available = true;  // always true: the note itself is the answer
    std::string hint;
};

// Keys in the order available, hint.
void to_json(OrderedJson& out, const PlaywrightInfo& info);

PlaywrightInfo playwright_info();

}  // namespace velmora
