// Transcription: decode, write the recording into a private directory, convert, recognise.
#include "desktop/voice_transcription.hpp"

#include "core/base64.hpp"
#include "core/process_runner.hpp"
#include "core/temporary_directory.hpp"
#include "core/utf8.hpp"
#include "desktop/voice_models.hpp"
#include "core/private_temp_dir.hpp"

#include <optional>

namespace velmora {

namespace {

// The format names only the file's extension: nothing that could leave the directory or hide.
bool valid_format(const std::string& format) {
    if (format.empty() || format.size() > 16) return false;
    for (char c : format) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return false;
    }
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string lossy_utf8(const std::string& bytes) { return unicode::encode(unicode::decode(bytes)); }

// The converted recording, or none when ffmpeg failed and the original goes to the recogniser.
Result<std::optional<std::filesystem::path>> convert_to_wav(const std::filesystem::path& input,
                                                            const std::filesystem::path& output,
                                                            std::chrono::milliseconds timeout, std::ostream& log) {
    ProcessOptions options;
    options.stdout_to = OutputTo::discard;
    options.stderr_to = OutputTo::discard;
    options.timeout = timeout;
    auto run = run_process(
        {"ffmpeg", "-y", "-i", input.string(), "-ar", "16000", "-ac", "1", "-f", "wav", output.string()}, options);
    if (!run) return Err{"ffmpeg nicht ausführbar: " + run.error() + " — auf NixOS ffmpeg im Nix-Wrapper prüfen"};
    if (run->timed_out) return Err{"ffmpeg Timeout nach " + timeout_seconds(timeout) + "s"};
    if (!run->status.success()) {
        log << "⚠️ ffmpeg Konvertierung fehlgeschlagen (Exit != 0), versuche direkt...\n" << std::flush;
        return std::optional<std::filesystem::path>();
    }
    return std::optional<std::filesystem::path>(output);
}

Result<std::string> recognise(const std::filesystem::path& audio, std::chrono::milliseconds timeout) {
    ProcessOptions options;
    options.timeout = timeout;
    auto run = run_process({whisper_program(), "--model", resolve_whisper_model(), "--language", "de",
                            "--no-timestamps", "--no-prints", "--threads", "4", audio.string()},
                           options);
    if (!run)
        return Err{"whisper-cli nicht ausführbar: " + run.error() +
                   " — Binary fehlt? Auf NixOS whisper-cpp im Nix-Wrapper prüfen"};
    if (run->timed_out)
        return Err{"whisper-cli Timeout nach " + timeout_seconds(timeout) +
                   "s — Prozess hängt, Audio zu lang oder Binary defekt"};
    if (!run->status.success()) return Err{"whisper-cli Fehler: " + lossy_utf8(run->stderr_bytes)};
    return join_transcript_lines(lossy_utf8(run->stdout_bytes));
}

}  // namespace

std::string join_transcript_lines(std::string_view output) {
    std::string joined;
    while (!output.empty()) {
        auto newline = output.find('\n');
        std::string_view line = trim(output.substr(0, newline));
        output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
        if (line.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return joined;
}

Result<std::string> transcribe_audio(std::string_view audio_base64, const std::string& format,
                                     const VoiceTimeouts& timeouts, std::ostream& log) {
    auto bytes = base64_decode_strict(audio_base64);
    if (!bytes) return Err{"Base64-Dekodierung fehlgeschlagen: " + bytes.error()};
    if (!valid_format(format)) return Err{"Ungültiges Audioformat: " + format};

    auto dir = PrivateTempDir::create(temporary_directory(), "claude-voice-");
    if (!dir) return Err{"Temp-Datei schreiben fehlgeschlagen: " + dir.error()};
    auto input = dir->write_new_file("claude-voice-input." + format, *bytes);
    if (!input) return Err{"Temp-Datei schreiben fehlgeschlagen: " + input.error()};

    std::filesystem::path audio = *input;
    if (format != "wav") {
        auto converted = convert_to_wav(*input, dir->path() / "claude-voice-input.wav", timeouts.ffmpeg, log);
        if (!converted) return Err{converted.error()};
        if (*converted) audio = **converted;
    }

    auto transcript = recognise(audio, timeouts.whisper);
    if (!transcript) return transcript;
    log << "🎤 Transkription (lokal): \"" + *transcript + "\"\n" << std::flush;
    return transcript;
}

}  // namespace velmora
