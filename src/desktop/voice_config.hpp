// Where the voice programs and models come from: environment variables, read at every use, and the
// time-outs of the child programs.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmora {

// PIPER_TTS_PATH, else "piper" looked up on PATH.
std::string piper_program();
// WHISPER_CPP_PATH, else "whisper-cli" looked up on PATH.
std::string whisper_program();

// How long a voice command waits for each child program before it kills it. Piper's wait counts
// from the end of writing the text, and writing has a bound of its own.
struct VoiceTimeouts {
    std::chrono::milliseconds piper{30'000};
    std::chrono::milliseconds ffmpeg{20'000};
    std::chrono::milliseconds whisper{60'000};
    std::chrono::milliseconds piper_write{60'000};
};

// The standard waits; in automation mode a positive number of milliseconds in
// VELMORA_TEST_VOICE_TIMEOUT_MS replaces all four (anything else there is ignored).
VoiceTimeouts voice_timeouts_from_environment();

// voice_timeouts_from_environment() as it was at the first call.
const VoiceTimeouts& voice_timeouts();

// A wait as the time-out messages state it: whole seconds, rounded up.
std::string timeout_seconds(std::chrono::milliseconds wait);

}  // namespace velmora
