// Whether speech recognition and speech output can run here: programs answering their help
// request, model files present, and whether a cloud key is configured.
#pragma once

#include "core/app_context.hpp"
#include "core/json.hpp"

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace velmora {

inline constexpr const char* kModelNotFound = "Nicht gefunden";

struct VoiceAvailability {
    bool whisper_available = false;  // the program exited 0 on "--help" and its model exists
    bool piper_available = false;    // the program started on "--help" and the default voice's model exists
    std::string whisper_model;       // the model path when it exists, else kModelNotFound
    std::string piper_model;         // likewise for the default voice
    bool openai_available = false;   // OPENAI_API_KEY is set and not empty
};

// Keys in the order of the fields above.
void to_json(OrderedJson& out, const VoiceAvailability& availability);

// Never fails: what is missing shows as false or kModelNotFound. Prints the status line on `log`
// and hands the answer to `done` on a pool worker. Each help request may take `help_timeout`; a
// program that hangs longer is ended and counts as not available.
void check_voice_availability(AppContext& app, std::ostream& log, const std::function<void(VoiceAvailability)>& done,
                              std::chrono::milliseconds help_timeout = std::chrono::milliseconds(5000));

}  // namespace velmora
