// Reads the automation switch and its redirection variables.
#include "core/automation.hpp"

#include "core/env.hpp"

namespace velmora {

bool automation_mode() { return process_env_value("VELMORA_AUTOMATION") == std::optional<std::string>("1"); }

std::optional<std::string> test_override(const char* variable) {
    if (!automation_mode()) return std::nullopt;
    auto value = process_env_value(variable);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace velmora
