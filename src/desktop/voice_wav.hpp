// The WAV file around piper's raw output: a fixed 44-byte header (PCM, mono, 22050 Hz, 16 bits)
// followed by the sample bytes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kWavHeaderSize = 44;

// The header says 22050 Hz whatever model made the samples; the samples are not inspected.
std::string wav_from_raw_samples(std::string_view samples);

}  // namespace velmora
