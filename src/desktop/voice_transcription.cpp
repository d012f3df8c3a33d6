// Transcription: decode, write the recording into a private directory, convert, recognise.
#include "desktop/voice_transcription.hpp"

#include "core/base64.hpp"
#include "core/child_wait.hpp"
#include "core/process_runner.hpp"
#include "core/temporary_directory.hpp"
#include "core/utf8.hpp"
#include "desktop/voice_models.hpp"
#include "core/private_temp_dir.hpp"

#include <memory>
#include <optional>

namespace velmora {

namespace {

// The format names only the file's extension: nothing that could leave the directory or hide.
bool valid_format(const std::string& format) {
    // The format becomes the end of a file name, so an empty one would leave a bare dot. Sixteen
    // characters still pass, seventeen do not.
    if (format.empty() || format.size() > 16) return false;
    for (char c : format) {
        // Plain ASCII ranges do not depend on the locale and hold for negative `char` values too.
        // "mp3" passes, while "../x" is refused at its first dot and "ä" at its first byte.
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return false;
    }
    return true;
}

// A fixed ASCII set: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so trimming
// never cuts one apart.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's buffer and lives only as long as that does. Input of
// nothing but blanks comes back empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string lossy_utf8(const std::string& bytes) { return unicode::encode(unicode::decode(bytes)); }

using Converted = Result<std::optional<std::filesystem::path>>;

// The converted recording, or none when ffmpeg failed and the original goes to the recogniser.
void convert_to_wav(AppContext& app, const std::filesystem::path& input, const std::filesystem::path& output,
                    std::chrono::milliseconds timeout, std::ostream& log, std::function<void(Converted)> next) {
    ProcessOptions options;
    // Nothing reads ffmpeg's messages: the callback judges by start, timeout and exit status
    // alone, so both streams can be dropped.
    options.stdout_to = OutputTo::discard;
    options.stderr_to = OutputTo::discard;
    options.timeout = timeout;
    // `-y` lets ffmpeg overwrite an existing output file without asking, since nobody is there to
    // answer a prompt.
    continue_after_child(
        app, {"ffmpeg", "-y", "-i", input.string(), "-ar", "16000", "-ac", "1", "-f", "wav", output.string()}, options,
        [output, timeout, &log, next = std::move(next)](Result<ProcessOutput> run) {
            if (!run)
                return next(
                    Err{"ffmpeg nicht ausführbar: " + run.error() + " — auf NixOS ffmpeg im Nix-Wrapper prüfen"});
            if (run->timed_out) return next(Err{"ffmpeg Timeout nach " + timeout_seconds(timeout) + "s"});
            // A non-zero exit is not an error for the caller: the empty optional tells it to go on
            // with the original recording. A failed start or a timeout is passed on as an error
            // and ends the transcription.
            if (!run->status.success()) {
                log << "⚠️ ffmpeg Konvertierung fehlgeschlagen (Exit != 0), versuche direkt...\n" << std::flush;
                return next(std::optional<std::filesystem::path>());
            }
            next(std::optional<std::filesystem::path>(output));
        });
}

// Runs whisper-cli on `audio` and hands its stdout on as one line. The file must exist until the
// child has ended; `transcribe_audio` ensures this by passing a `done` that owns the directory.
void recognise(AppContext& app, const std::filesystem::path& audio, std::chrono::milliseconds timeout,
               desktop::Done<std::string> done) {
    ProcessOptions options;
    options.timeout = timeout;
    options.stdout_limit = kTextCaptureLimit;
    options.stderr_limit = kTextCaptureLimit;
    continue_after_child(app,
                         {whisper_program(), "--model", resolve_whisper_model(), "--language", "de", "--no-timestamps",
                          "--no-prints", "--threads", "4", audio.string()},
                         options, [options, timeout, done = std::move(done)](Result<ProcessOutput> run) {
                             if (!run)
                                 return done(Err{"whisper-cli nicht ausführbar: " + run.error() +
                                                 " — Binary fehlt? Auf NixOS whisper-cpp im Nix-Wrapper prüfen"});
                             if (run->over_limit != CapturedStream::none)
                                 return done(Err{capture_limit_text("whisper-cli", *run, options)});
                             // Comes before the plain timeout test, which is also true in this
                             // case and would hide the more exact text.
                             if (run->timed_out && run->output_held)
                                 return done(Err{output_held_text("whisper-cli", *run, timeout)});
                             if (run->timed_out)
                                 return done(Err{"whisper-cli Timeout nach " + timeout_seconds(timeout) +
                                                 "s — Prozess hängt, Audio zu lang oder Binary defekt"});
                             // Unlike with piper, the exit status decides here: stdout counts as a
                             // transcript only after success, and otherwise stderr supplies the
                             // error text. Empty stdout after success is a valid, empty
                             // transcript.
                             if (!run->status.success())
                                 return done(Err{"whisper-cli Fehler: " + lossy_utf8(run->stderr_bytes)});
                             done(join_transcript_lines(lossy_utf8(run->stdout_bytes)));
                         });
}

}  // namespace

// Cuts one line after another off the front of the view and copies only the trimmed pieces. "
// Hallo \n\n Welt\n" becomes "Hallo Welt".
std::string join_transcript_lines(std::string_view output) {
    std::string joined;
    while (!output.empty()) {
        auto newline = output.find('\n');
        std::string_view line = trim(output.substr(0, newline));
        // A last line without a newline uses up the whole rest. Without that case `npos + 1` would
        // wrap to 0, nothing would be removed and the loop would never end.
        output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
        if (line.empty()) continue;
        // The blank goes in front of every piece but the first, so the result never starts or ends
        // with one.
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return joined;
}

// Checks the input first, then writes the recording, converts it unless it is already "wav", and
// recognises it. Both refusals of bad input come before the directory is created, so they leave
// nothing to remove.
void transcribe_audio(AppContext& app, std::string_view audio_base64, const std::string& format,
                      const VoiceTimeouts& timeouts, std::ostream& log, desktop::Done<std::string> done) {
    auto bytes = base64_decode_strict(audio_base64);
    if (!bytes) return done(Err{"Base64-Dekodierung fehlgeschlagen: " + bytes.error()});
    if (!valid_format(format)) return done(Err{"Ungültiges Audioformat: " + format});

    auto created = PrivateTempDir::create(temporary_directory(), "claude-voice-");
    if (!created) return done(Err{"Temp-Datei schreiben fehlgeschlagen: " + created.error()});
    // Shared by the steps below. The directory and its files go before the answer, so whoever
    // hears the answer finds them gone.
    struct Files {
        std::optional<PrivateTempDir> dir;
    };
    // `finish` is copied from step to step, and its copies must all reach the same directory; the
    // shared pointer also keeps that directory in place while a child is working in it.
    auto files = std::make_shared<Files>();
    files->dir.emplace(std::move(*created));
    auto input = files->dir->write_new_file("claude-voice-input." + format, *bytes);
    if (!input) return done(Err{"Temp-Datei schreiben fehlgeschlagen: " + input.error()});
    const std::filesystem::path converted_path = files->dir->path() / "claude-voice-input.wav";

    // From here on each outcome goes through `finish`, which removes the directory before it calls
    // `done`. A new step that called `done` directly would lose that order. Only a successful
    // transcript is logged.
    auto finish = [files, &log, done = std::move(done)](Result<std::string> transcript) {
        files->dir.reset();
        if (transcript) log << "🎤 Transkription (lokal): \"" + *transcript + "\"\n" << std::flush;
        done(std::move(transcript));
    };
    // The comparison is case-sensitive: "wav" goes straight to whisper-cli, while "WAV" is
    // converted like any other format.
    if (format == "wav") return recognise(app, *input, timeouts.whisper, finish);
    // Copied because `input` is local to this call, and the callback may run after the call has
    // returned.
    const std::filesystem::path original = *input;
    convert_to_wav(app, original, converted_path, timeouts.ffmpeg, log,
                   [&app, original, whisper = timeouts.whisper, finish](Converted converted) {
                       if (!converted) return finish(Err{converted.error()});
                       // With an empty optional, after ffmpeg exited with an error, whisper-cli
                       // gets the original file instead of the converted one.
                       recognise(app, converted->value_or(original), whisper, finish);
                   });
}

}  // namespace velmora
