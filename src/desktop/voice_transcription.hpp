// Speech to text: a base64 recording is converted with ffmpeg to 16 kHz mono WAV and transcribed in
// German by whisper-cli; the transcript comes back as one line of text.
#pragma once

#include "core/app_context.hpp"
#include "core/result.hpp"
#include "desktop/desktop_child.hpp"
#include "desktop/voice_config.hpp"

#include <ostream>
#include <string>
#include <string_view>

namespace velmora {

// The transcript (possibly empty), or the error text. `format` is the recording's file type
// ("webm", "wav", ...): 1 to 16 ASCII letters or digits, else refused before anything is written.
// The files live in a private directory of this call, removed after every outcome. Prints the
// transcript line, and a warning when the conversion fails, on `log`. `done` gets the outcome on a
// pool worker; no thread waits for the programs meanwhile.
void transcribe_audio(AppContext& app, std::string_view audio_base64, const std::string& format,
                      const VoiceTimeouts& timeouts, std::ostream& log, desktop::Done<std::string> done);

// whisper-cli's output as one line: each line trimmed, empty ones dropped, the rest joined by one
// blank.
std::string join_transcript_lines(std::string_view output);

}  // namespace velmora
