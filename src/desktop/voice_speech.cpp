// Speech output through piper, argv only, with its input written while its output is read.
#include "desktop/voice_speech.hpp"

#include "core/base64.hpp"
#include "core/os_error.hpp"
#include "core/process_runner.hpp"
#include "core/utf8.hpp"
#include "desktop/voice_config.hpp"
#include "desktop/voice_models.hpp"
#include "desktop/voice_wav.hpp"

namespace velmora {

Result<std::string> text_to_speech(const std::string& text, const std::optional<std::string>& voice,
                                   std::chrono::milliseconds timeout, std::ostream& log) {
    const std::string model = resolve_piper_model(voice);
    if (!model_exists(model)) return Err{"Piper-Modell nicht gefunden: " + model};

    // Output is read from the start, so a piper that answers before it has read everything never
    // stalls the exchange.
    ProcessOptions options;
    options.stdin_from = StdinFrom::bytes;
    options.stdin_bytes = text;
    options.timeout = timeout;
    auto run = run_process({piper_program(), "--model", model, "--output-raw"}, options);
    if (!run)
        return Err{"Piper starten fehlgeschlagen: " + run.error() +
                   " — Binary fehlt? Auf NixOS piper-tts im Nix-Wrapper prüfen"};
    if (run->stdin_error != 0) return Err{"Piper stdin schreiben fehlgeschlagen: " + os_error_text(run->stdin_error)};
    if (run->timed_out)
        return Err{"Piper Timeout nach " + timeout_seconds(timeout) +
                   "s — Prozess hängt. Text zu lang oder Modell defekt?"};
    // The exit status says nothing reliable: samples are what counts.
    if (run->stdout_bytes.empty())
        return Err{"Piper hat kein Audio erzeugt: " + unicode::encode(unicode::decode(run->stderr_bytes))};

    const std::string wav = wav_from_raw_samples(run->stdout_bytes);
    log << "🔊 TTS (Piper lokal): " + std::to_string(text.size()) + " Zeichen → " + std::to_string(wav.size()) +
               " Bytes WAV\n"
        << std::flush;
    return base64_encode(wav);
}

}  // namespace velmora
