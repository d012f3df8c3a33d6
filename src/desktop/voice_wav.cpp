// Building the WAV header, numbers little-endian.
#include "desktop/voice_wav.hpp"

#include <cstdint>

namespace velmora {

namespace {

// Puts a fixed PCM header in front of raw samples, writing each number byte by byte, so the layout
// does not depend on the machine's byte order.
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::string wav_from_raw_samples(std::string_view samples) {
    constexpr std::uint32_t kRate = 22050;
    constexpr std::uint16_t kChannels = 1;
    constexpr std::uint16_t kBitsPerSample = 16;
    constexpr std::uint16_t kFrameBytes = kChannels * kBitsPerSample / 8;
    const auto data_size = static_cast<std::uint32_t>(samples.size());

    std::string wav;
    wav.reserve(kWavHeaderSize + samples.size());
    wav += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 44100 sample bytes give
    // 44136.
    put_u32(wav, data_size + 36);
    wav += "WAVE";
    wav += "fmt ";
    put_u32(wav, 16);
    put_u16(wav, 1);  // PCM
    put_u16(wav, kChannels);
    put_u32(wav, kRate);
    // Bytes per second: 22050 * 2 = 44100. It must stay in step with rate, channels and sample
    // width.
    put_u32(wav, kRate * kFrameBytes);
    put_u16(wav, kFrameBytes);
    put_u16(wav, kBitsPerSample);
    wav += "data";
    put_u32(wav, data_size);
    wav += samples;
    return wav;
}

}  // namespace velmora
