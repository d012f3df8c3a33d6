// Reads the automation switch and its redirection variables.
#include "core/automation.hpp"

#include <cstdlib>
#include <cstring>

namespace velmora {

bool automation_mode() {
    const char* v = std::getenv("VELMORA_AUTOMATION");
    return v && std::strcmp(v, "1") == 0;
}

std::optional<std::string> test_override(const char* variable) {
    if (!automation_mode()) return std::nullopt;
    const char* v = std::getenv(variable);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace velmora
