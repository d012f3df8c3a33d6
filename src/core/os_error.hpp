// Operating-system error texts as shown in replies and log lines: "{description} (os error {n})".
// The description is the C library's English text, independent of the process locale; for texts
// the user reads about a file, the common causes in German.
#pragma once

#include <string>

namespace velmora {

std::string os_error_text(int err);

// The same in German for the errors a file write meets (no space, no permission, a missing folder,
// …), with the number; other errors keep the C library's text.
std::string os_error_text_german(int err);

}  // namespace velmora
