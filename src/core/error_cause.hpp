// German causes for the common failures named in English by the system, SQLite and the MySQL
// client (refused, timed out, no such file, permission denied, disk full, access denied by the
// server): what the user reads, while the raw text goes to the log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/** The German cause of a raw error text, when it is one of the common ones. */
std::optional<std::string> german_cause(std::string_view raw);

/**
 * The German cause in place of `raw` when one is known (the raw text is then written to standard
 * error after `where`, so it is not lost); else `raw` unchanged.
 */
std::string cause_in_german(std::string_view raw, std::string_view where);

}  // namespace velmora
