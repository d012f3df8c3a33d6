// env_of: an environment lookup over fixed values, for code that takes its environment injected.
#pragma once

#include "core/env.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace velmora::testing {

inline EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace velmora::testing
