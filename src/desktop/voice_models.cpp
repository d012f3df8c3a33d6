// Model search for the voice programs: directories in a fixed order, first hit wins.
#include "desktop/voice_models.hpp"

#include "core/env.hpp"
#include "desktop/voice_config.hpp"

#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Resolves a model to a path string. An environment variable, when set, wins without a look at the
// disk; otherwise the directories near the executable, under the home directory and in the working
// directory are searched. The resolvers return a path whether or not a file is there, so callers
// pass it to model_exists(), as tts_voices() does.
std::optional<fs::path> program_directory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

// The path of `file` in the first model directory holding it, else "models/{file}".
std::string find_model(std::string_view file) {
    for (const fs::path& dir : voice_model_directories()) {
        fs::path candidate = dir / file;
        if (model_exists(candidate.string())) return candidate.string();
    }
    return (fs::path("models") / file).string();
}

}  // namespace

std::vector<fs::path> voice_model_directories() {
    std::vector<fs::path> dirs;
    if (auto program = program_directory()) {
        // For a program in /opt/app/bin this is /opt/app/bin/../models, beside bin; the path is
        // not normalized.
        dirs.push_back(*program / "../models");
        dirs.push_back(*program / "models");
    }
    if (auto home = process_env_utf8("HOME")) {
        dirs.push_back(fs::path(*home) / ".local/share/velmora/models");
        dirs.push_back(fs::path(*home) / ".velmora/models");
    }
    dirs.emplace_back("models");
    return dirs;
}

bool model_exists(const std::string& path) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as missing instead of throwing. A
    // directory also passes.
    return !path.empty() && fs::exists(path, ec);
}

std::string resolve_piper_model(std::optional<std::string_view> voice_id) {
    // This ignores voice_id, so with PIPER_MODEL set every entry of tts_voices() shows the same
    // availability.
    if (auto model = process_env_utf8("PIPER_MODEL")) return *model;
    return find_model(tts_voice_or_default(voice_id).model_file);
}

std::string resolve_whisper_model() {
    if (auto model = process_env_utf8("WHISPER_MODEL")) return *model;
    return find_model("ggml-base.bin");
}

void to_json(OrderedJson& out, const TtsVoiceStatus& status) {
    out = OrderedJson::object();
    out["available"] = status.available;
    out["default"] = status.is_default;
    out["description"] = status.voice->description;
    out["id"] = status.voice->id;
    out["name"] = status.voice->name;
}

std::vector<TtsVoiceStatus> tts_voices() {
    std::vector<TtsVoiceStatus> list;
    for (const TtsVoice& voice : kTtsVoices) {
        // Comparing addresses works because the loop variable is a reference into the table; a
        // copy would not match.
        bool is_default = &voice == &kTtsVoices.front();
        list.push_back({&voice, model_exists(resolve_piper_model(voice.id)), is_default});
    }
    return list;
}

}  // namespace velmora
