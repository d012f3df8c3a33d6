// The standard reason phrase of an HTTP status, for error texts.
#pragma once

#include <string>

namespace velmora {

// "{status} {reason}", e.g. "404 Not Found"; the number alone for a status without a standard phrase.
std::string status_with_reason(long status);

}  // namespace velmora
