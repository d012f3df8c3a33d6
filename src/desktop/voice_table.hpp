// The five German voices text-to-speech offers: their ids, labels and the model files behind them,
// in the order the voice list shows them. Each voice is named after the speaker of a public piper
// model, so a downloaded model is found under its published file name.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velmora {

struct TtsVoice {
    std::string_view id;
    std::string_view name;  // the label
    std::string_view description;
    std::string_view model_file;
};

// The first entry is the default voice.
inline constexpr std::array<TtsVoice, 5> kTtsVoices{{
    {"kerstin", "Kerstin (Deutsch)", "Weiblich, lokal, Standard", "de_DE-kerstin-low.onnx"},
    {"thorsten-high", "Thorsten HQ (Deutsch)", "Männlich, hohe Qualität, lokal", "de_DE-thorsten-high.onnx"},
    {"thorsten", "Thorsten (Deutsch)", "Männlich, mittlere Qualität, lokal", "de_DE-thorsten-medium.onnx"},
    {"eva", "Eva K (Deutsch)", "Weiblich, lokal", "de_DE-eva_k-x_low.onnx"},
    {"ramona", "Ramona (Deutsch)", "Weiblich, lokal", "de_DE-ramona-low.onnx"},
}};

// The voice with exactly this id; the default voice for none or an unknown id.
constexpr const TtsVoice& tts_voice_or_default(std::optional<std::string_view> id) {
    if (id)
        for (const TtsVoice& voice : kTtsVoices)
            if (voice.id == *id) return voice;
    return kTtsVoices.front();
}

}  // namespace velmora
