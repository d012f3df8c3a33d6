// Automation mode (VELMORA_AUTOMATION=1): the only way test seams reach the real program.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// True only when the environment has VELMORA_AUTOMATION set to exactly "1".
bool automation_mode();

// The value of a VELMORA_TEST_* redirection variable, honoured only in automation mode and only
// when set to a non-empty value (e.g. "VELMORA_TEST_BRIDGE_SOCKET").
std::optional<std::string> test_override(const char* variable);

}  // namespace velmora
