// Text to speech: the text goes to piper, its raw samples come back as a base64 WAV file.
#pragma once

#include "core/result.hpp"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace velmora {

// The WAV file as base64 text, or the error text. `voice` is a voice id (none or an unknown id:
// the default voice). `timeout` bounds writing the text and waiting for piper together; a piper
// that runs into it is killed and reaped. Prints the status line on `log`.
Result<std::string> text_to_speech(const std::string& text, const std::optional<std::string>& voice,
                                   std::chrono::milliseconds timeout, std::ostream& log);

}  // namespace velmora
