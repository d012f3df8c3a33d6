// Speech output through piper, argv only, with its input written while its output is read.
#include "desktop/voice_speech.hpp"

#include "core/child_wait.hpp"
#include "core/os_error.hpp"
#include "core/process_runner.hpp"
#include "core/utf8.hpp"
#include "desktop/voice_config.hpp"
#include "desktop/voice_models.hpp"
#include "desktop/voice_wav.hpp"

namespace velmora {

// Resolves the voice to a model path, runs piper as a child with the text on stdin and wraps the
// raw samples from its stdout into WAV bytes. A missing model is answered at once, before any
// process starts. The callback then tests the outcome in a fixed order: failed start, output
// limit, writing errors, timeouts, empty output. Each path calls `done` exactly once. `log` is
// captured by reference, so that stream must still exist when piper ends.
void text_to_speech(AppContext& app, const std::string& text, const std::optional<std::string>& voice,
                    std::chrono::milliseconds timeout, std::chrono::milliseconds write_timeout, std::ostream& log,
                    desktop::Done<std::string> done) {
    const std::string model = resolve_piper_model(voice);
    if (!model_exists(model)) return done(Err{"Piper-Modell nicht gefunden: " + model});

    // Output is read from the start, so a piper that answers before it has read everything never
    // stalls the exchange.
    ProcessOptions options;
    options.stdin_from = StdinFrom::bytes;
    options.stdin_bytes = text;
    options.stdin_timeout = write_timeout;
    options.timeout = timeout;
    options.stdout_limit = kSpeechAudioLimit;
    options.stderr_limit = kTextCaptureLimit;
    // Only the length travels into the callback, which may run after the caller's `text` is gone.
    // It counts bytes, so a UTF-8 "ü" adds two.
    const std::size_t text_bytes = text.size();
    continue_after_child(
        app, {piper_program(), "--model", model, "--output-raw"}, options,
        [options, timeout, write_timeout, text_bytes, &log, done = std::move(done)](Result<ProcessOutput> run) {
            if (!run)
                return done(Err{"Piper starten fehlgeschlagen: " + run.error() +
                                " — Binary fehlt? Auf NixOS piper-tts im Nix-Wrapper prüfen"});
            if (run->over_limit != CapturedStream::none) return done(Err{capture_limit_text("Piper", *run, options)});
            if (run->stdin_timed_out)
                return done(Err{"Piper stdin schreiben fehlgeschlagen: Zeitlimit von " +
                                timeout_seconds(write_timeout) + " s beim Schreiben überschritten"});
            if (run->stdin_error != 0)
                return done(Err{"Piper stdin schreiben fehlgeschlagen: " + os_error_text(run->stdin_error)});
            // Held output is a special case of a timeout and must be tested first, or the plain
            // timeout below would answer for it.
            if (run->timed_out && run->output_held) return done(Err{output_held_text("Piper", *run, timeout)});
            if (run->timed_out)
                return done(Err{"Piper Timeout nach " + timeout_seconds(timeout) +
                                "s — Prozess hängt. Text zu lang oder Modell defekt?"});
            // The exit status says nothing reliable: samples are what counts.
            if (run->stdout_bytes.empty())
                return done(
                    Err{"Piper hat kein Audio erzeugt: " + unicode::encode(unicode::decode(run->stderr_bytes))});

            // One second of sound is 22050 samples of 2 bytes, so 44100 raw bytes become 44144
            // here, and that is the size logged.
            const std::string wav = wav_from_raw_samples(run->stdout_bytes);
            log << "🔊 TTS (Piper lokal): " + std::to_string(text_bytes) + " Zeichen → " + std::to_string(wav.size()) +
                       " Bytes WAV\n"
                << std::flush;
            done(wav);
        });
}

}  // namespace velmora
