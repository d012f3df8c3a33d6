// Voice commands: typed arguments in, the plain operations out. Those that run child programs
// answer later; no worker waits for the programs.
#include "desktop/voice_commands.hpp"

#include "core/page_blobs.hpp"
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
    ReplyFn reply = call.defer();
    transcribe_audio(call.app, audio, format, voice_timeouts(), std::cout,
                     [reply](Result<std::string> transcript) { reply(to_reply(transcript)); });
    return Reply::deferred();
}

Reply cmd_text_to_speech(Call& call) {
    auto text = call.args.get<std::string>("text");
    auto voice = call.args.opt<std::string>("voice");
    ReplyFn reply = call.defer();
    const VoiceTimeouts& timeouts = voice_timeouts();
    // The WAV file reaches the page by address: a long answer's audio is tens of megabytes, too
    // much to build and copy as one reply value on the main thread.
    text_to_speech(call.app, text, voice, timeouts.piper, timeouts.piper_write, std::cout,
                   [reply](Result<std::string> wav) {
                       if (!wav) return reply(to_reply(wav));
                       reply(Reply::value(Json(put_page_blob({"audio/wav", std::move(wav).value()}))));
                   });
    return Reply::deferred();
}

Reply cmd_check_voice_availability(Call& call) {
    ReplyFn reply = call.defer();
    check_voice_availability(call.app, std::cout, [reply](VoiceAvailability availability) {
        reply(to_reply(Result<VoiceAvailability>(std::move(availability))));
    });
    return Reply::deferred();
}

Reply cmd_get_tts_voices(Call&) { return to_reply(Result<std::vector<TtsVoiceStatus>>(tts_voices())); }

}  // namespace velmora
