// Finding the voice models: the search directories, the model path of a voice and of speech
// recognition, and the voice list with each voice's availability.
#pragma once

#include "core/json.hpp"
#include "desktop/voice_table.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Searched in this order, each one skipped when its base is unknown: the program directory joined
// with "../models" and with "models", HOME joined with ".local/share/velmora/models" and with
// ".velmora/models", and "models" in the working directory.
std::vector<std::filesystem::path> voice_model_directories();

// PIPER_MODEL when set; else the voice's model file in the first directory that has it; else
// "models/{file}", which may not exist.
std::string resolve_piper_model(std::optional<std::string_view> voice_id);

// WHISPER_MODEL when set; else "ggml-base.bin" in the first directory that has it; else
// "models/ggml-base.bin".
std::string resolve_whisper_model();

// True when something exists at the path (a broken symlink does not count).
bool model_exists(const std::string& path);

// One row of the voice list as the UI sees it.
struct TtsVoiceStatus {
    const TtsVoice* voice;
    bool available;   // its resolved model path exists
    bool is_default;  // the first voice only
};

// Keys in the order available, default, description, id, name.
void to_json(OrderedJson& out, const TtsVoiceStatus& status);

// All five voices in table order.
std::vector<TtsVoiceStatus> tts_voices();

}  // namespace velmora
