// Voice commands: typed arguments in, the plain operations out. Each runs on a worker and holds it
// while its child programs run (bounded by their time-outs, except the status check's help
// requests).
#include "desktop/voice_commands.hpp"

#include "desktop/voice_availability.hpp"
#include "desktop/voice_config.hpp"
#include "desktop/voice_models.hpp"
#include "desktop/voice_speech.hpp"
#include "desktop/voice_transcription.hpp"

#include <iostream>

namespace velmora {

Reply cmd_transcribe_audio(Call& call) {
    auto audio = call.args.get<std::string>("audioBase64");
    auto format = call.args.get<std::string>("format");
    return to_reply(transcribe_audio(audio, format, voice_timeouts(), std::cout));
}

Reply cmd_text_to_speech(Call& call) {
    auto text = call.args.get<std::string>("text");
    auto voice = call.args.opt<std::string>("voice");
    return to_reply(text_to_speech(text, voice, voice_timeouts().piper, std::cout));
}

Reply cmd_check_voice_availability(Call&) {
    return to_reply(Result<VoiceAvailability>(check_voice_availability(std::cout)));
}

Reply cmd_get_tts_voices(Call&) { return to_reply(Result<std::vector<TtsVoiceStatus>>(tts_voices())); }

}  // namespace velmora
