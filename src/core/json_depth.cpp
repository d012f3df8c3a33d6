// Iterative depth check of JSON values.
#include "core/json_depth.hpp"

#include <utility>
#include <vector>

namespace velmora {

bool exceeds_json_depth(const Json& value, std::size_t limit) {
    if (!value.is_structured()) return false;
    if (limit == 0) return true;
    // Each entry is a container and its own level; children are pushed one level below it.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, level] = pending.back();
        pending.pop_back();
        for (const Json& child : *node) {
            if (!child.is_structured()) continue;
            if (level + 1 > limit) return true;
            pending.emplace_back(&child, level + 1);
        }
    }
    return false;
}

}  // namespace velmora
