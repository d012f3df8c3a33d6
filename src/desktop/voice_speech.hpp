// Text to speech: the text goes to piper, its raw samples come back as a WAV file.
#pragma once

#include "core/app_context.hpp"
#include "core/result.hpp"
#include "desktop/desktop_child.hpp"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace velmora {

// Raw audio of a long answer fits many times over; an endless writer is stopped here.
inline constexpr std::size_t kSpeechAudioLimit = kDefaultCaptureLimit;

// The WAV file's bytes, or the error text, handed to `done` on a pool worker. `voice` is a
// voice id (none or an unknown id: the default voice). Writing the text may take `write_timeout`;
// `timeout` counts from the end of writing. A piper that runs into either, or writes more than
// kSpeechAudioLimit, is killed with its group. Prints the status line on `log`.
void text_to_speech(AppContext& app, const std::string& text, const std::optional<std::string>& voice,
                    std::chrono::milliseconds timeout, std::chrono::milliseconds write_timeout, std::ostream& log,
                    desktop::Done<std::string> done);

}  // namespace velmora
