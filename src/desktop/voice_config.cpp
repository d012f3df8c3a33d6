// Voice settings from the environment and the child programs' time-outs.
#include "desktop/voice_config.hpp"

#include "core/automation.hpp"
#include "core/utf8.hpp"

#include <charconv>
#include <cstdlib>

namespace velmora {

std::optional<std::string> voice_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !unicode::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string piper_program() { return voice_env("PIPER_TTS_PATH").value_or("piper"); }

std::string whisper_program() { return voice_env("WHISPER_CPP_PATH").value_or("whisper-cli"); }

VoiceTimeouts voice_timeouts_from_environment() {
    VoiceTimeouts timeouts;
    auto text = test_override("VELMORA_TEST_VOICE_TIMEOUT_MS");
    if (!text) return timeouts;
    long long ms = 0;
    const char* end = text->data() + text->size();
    auto [rest, ec] = std::from_chars(text->data(), end, ms);
    if (ec != std::errc() || rest != end || ms <= 0) return timeouts;
    const std::chrono::milliseconds wait{ms};
    return VoiceTimeouts{wait, wait, wait, wait};
}

const VoiceTimeouts& voice_timeouts() {
    static const VoiceTimeouts timeouts = voice_timeouts_from_environment();
    return timeouts;
}

std::string timeout_seconds(std::chrono::milliseconds wait) {
    return std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count());
}

}  // namespace velmora
