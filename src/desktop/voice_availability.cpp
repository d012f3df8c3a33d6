// The voice status check: help requests of both programs and the model look-ups.
#include "desktop/voice_availability.hpp"

#include "core/child_wait.hpp"
#include "core/env.hpp"
#include "core/process_runner.hpp"
#include "desktop/desktop_child.hpp"
#include "desktop/voice_config.hpp"
#include "desktop/voice_models.hpp"

#include <memory>

namespace velmora {

namespace {

// The program run with "--help", its output discarded; `answered` gets none when it could not be
// started or did not end within `timeout`.
void help_request(AppContext& app, const std::string& program, std::chrono::milliseconds timeout,
                  std::function<void(std::optional<ExitStatus>)> answered) {
    continue_after_child(app, {program, "--help"}, desktop::tool_options(timeout, false),
                         [answered = std::move(answered)](Result<ProcessOutput> run) {
                             // A time-out still arrives as a result, so it needs its own test.
                             // Both cases become nullopt, which the caller can tell apart from a
                             // program that ran and failed.
                             if (!run || run->timed_out) return answered(std::nullopt);
                             answered(run->status);
                         });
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

void check_voice_availability(AppContext& app, std::ostream& log, const std::function<void(VoiceAvailability)>& done,
                              std::chrono::milliseconds help_timeout) {
    // The callbacks may run after this function has returned, so they share ownership of the
    // partly filled result.
    auto result = std::make_shared<VoiceAvailability>();
    // app and log are captured by reference and must stay alive until the last callback has run;
    // done is copied, so the caller's function object need not.
    help_request(app, whisper_program(), help_timeout, [&app, &log, done, help_timeout, result](auto whisper) {
        std::string whisper_model = resolve_whisper_model();
        bool whisper_model_found = model_exists(whisper_model);
        // The program and its model are judged separately: if the program exits with 1 but the
        // model exists, this is false while whisper_model still holds the path.
        result->whisper_available = whisper && whisper->success() && whisper_model_found;
        result->whisper_model = whisper_model_found ? whisper_model : kModelNotFound;

        // Started inside the first callback, so the programs run one after the other. If both
        // hang, the two waits add up, to 10 seconds with the default of 5000 ms.
        help_request(app, piper_program(), help_timeout, [&log, done, result](auto piper) {
            // Piper's answer to "--help" varies between builds: that it starts is enough.
            bool piper_started = piper.has_value();
            // nullopt asks for the default voice, though PIPER_MODEL takes precedence when set.
            std::string piper_model = resolve_piper_model(std::nullopt);
            bool piper_model_found = model_exists(piper_model);
            result->piper_available = piper_started && piper_model_found;
            result->piper_model = piper_model_found ? piper_model : kModelNotFound;

            auto key = process_env_utf8("OPENAI_API_KEY");
            // No request is sent with the key, so true does not mean that the service accepts it.
            result->openai_available = key && !key->empty();

            // Written and flushed before done runs, so the line is out by the time the caller gets
            // the answer.
            log << "🎤 Voice-Status: Whisper=" + std::string(flag(result->whisper_available)) +
                       ", Piper=" + flag(result->piper_available) + ", OpenAI=" + flag(result->openai_available) + "\n"
                << std::flush;
            done(*result);
        });
    });
}

}  // namespace velmora
