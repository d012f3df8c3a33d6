// The voice status check: help requests of both programs and the model look-ups.
#include "desktop/voice_availability.hpp"

#include "core/process_runner.hpp"
#include "desktop/voice_config.hpp"
#include "desktop/voice_models.hpp"

namespace velmora {

namespace {

// The program run with "--help", its output discarded; none when it could not be started.
std::optional<ExitStatus> help_request(const std::string& program) {
    ProcessOptions options;
    options.stdout_to = OutputTo::discard;
    options.stderr_to = OutputTo::discard;
    auto run = run_process({program, "--help"}, options);
    if (!run) return std::nullopt;
    return run->status;
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

void to_json(OrderedJson& out, const VoiceAvailability& availability) {
    out = OrderedJson::object();
    out["whisper_available"] = availability.whisper_available;
    out["piper_available"] = availability.piper_available;
    out["whisper_model"] = availability.whisper_model;
    out["piper_model"] = availability.piper_model;
    out["openai_available"] = availability.openai_available;
}

VoiceAvailability check_voice_availability(std::ostream& log) {
    VoiceAvailability result;

    auto whisper = help_request(whisper_program());
    std::string whisper_model = resolve_whisper_model();
    bool whisper_model_found = model_exists(whisper_model);
    result.whisper_available = whisper && whisper->success() && whisper_model_found;
    result.whisper_model = whisper_model_found ? whisper_model : kModelNotFound;

    // Piper's answer to "--help" varies between builds: that it starts is enough.
    bool piper_started = help_request(piper_program()).has_value();
    std::string piper_model = resolve_piper_model(std::nullopt);
    bool piper_model_found = model_exists(piper_model);
    result.piper_available = piper_started && piper_model_found;
    result.piper_model = piper_model_found ? piper_model : kModelNotFound;

    auto key = voice_env("OPENAI_API_KEY");
    result.openai_available = key && !key->empty();

    log << "🎤 Voice-Status: Whisper=" + std::string(flag(result.whisper_available)) +
               ", Piper=" + flag(result.piper_available) + ", OpenAI=" + flag(result.openai_available) + "\n"
        << std::flush;
    return result;
}

}  // namespace velmora
