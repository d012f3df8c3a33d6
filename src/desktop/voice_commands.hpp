// Command adapters of the voice features: speech output, transcription, the status check and the
// voice list.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_transcribe_audio(Call& call);
Reply cmd_text_to_speech(Call& call);
Reply cmd_check_voice_availability(Call& call);
Reply cmd_get_tts_voices(Call& call);

}  // namespace velmora
