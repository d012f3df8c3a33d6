// Helpers shared by the store's command adapters (internal to src/db).
#pragma once

#include "core/command.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

namespace velmora::detail {

inline std::shared_ptr<Database> database_of(Call& call) { return call.service<Database>("dbState"); }

// An unsigned limit bound as a signed 64-bit SQL integer (values beyond its range mean "no bound").
inline std::int64_t sql_limit(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
}

// An optional record as a reply: the record or null.
template <class T>
Reply optional_reply(Result<std::optional<T>>&& r) {
    if (!r) return Reply::error(std::move(r).take_error().text);
    if (!r->has_value()) return Reply::null();
    return Reply::value(OrderedJson(**r));
}

}  // namespace velmora::detail
