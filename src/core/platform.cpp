// The open rule for URLs handed to the default program.
#include "core/platform.hpp"

#include <array>
#include <cctype>

namespace velmora {

bool is_openable_target(std::string_view target) {
    static constexpr std::array<std::string_view, 4> schemes{"mailto:", "tel:", "http://", "https://"};
    for (auto scheme : schemes) {
        if (target.substr(0, scheme.size()) != scheme) continue;
        auto rest = target.substr(scheme.size());
        if (rest.size() < 2) return false;
        unsigned char c = static_cast<unsigned char>(rest[0]);
        bool word = std::isalnum(c) || c == '_' || c >= 0x80;  // \w is Unicode-aware
        return word;
    }
    return false;
}

}  // namespace velmora
