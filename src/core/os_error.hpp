// Operating-system error texts as shown in replies and log lines: "{description} (os error {n})".
// The description is the C library's English text, independent of the process locale.
#pragma once

#include <string>

namespace velmora {

std::string os_error_text(int err);

}  // namespace velmora
