// Voice settings from the environment and the child programs' time-outs.
#include "desktop/voice_config.hpp"

#include "core/automation.hpp"
#include "core/env.hpp"

#include <charconv>

namespace velmora {

// Turns environment text into program names and waits. Names are looked up again at each call,
// while voice_timeouts() keeps its first reading for the rest of the process, so later changes to
// the override have no effect there.
std::string piper_program() { return process_env_utf8("PIPER_TTS_PATH").value_or("piper"); }

std::string whisper_program() { return process_env_utf8("WHISPER_CPP_PATH").value_or("whisper-cli"); }

VoiceTimeouts voice_timeouts_from_environment() {
    VoiceTimeouts timeouts;
    auto text = test_override("VELMORA_TEST_VOICE_TIMEOUT_MS");
    if (!text) return timeouts;
    long long ms = 0;
    const char* end = text->data() + text->size();
    auto [rest, ec] = std::from_chars(text->data(), end, ms);
    // The whole text must be the number: "500ms" parses as 500 but leaves "ms", so the defaults
    // stay.
    if (ec != std::errc() || rest != end || ms <= 0) return timeouts;
    const std::chrono::milliseconds wait{ms};
    return VoiceTimeouts{wait, wait, wait, wait};
}

const VoiceTimeouts& voice_timeouts() {
    static const VoiceTimeouts timeouts = voice_timeouts_from_environment();
    return timeouts;
}

std::string timeout_seconds(std::chrono::milliseconds wait) {
    // 1500 ms gives 2 and 1 ms gives 1, so a positive wait is not shown as 0.
    return std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count());
}

}  // namespace velmora
