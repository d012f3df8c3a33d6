// Voice: speech output through a stand-in piper, transcription through a stand-in whisper-cli and
// the real ffmpeg, the per-call temporary files, the model search and the status check. Every test
// has its own TMPDIR, HOME and stand-in directory; hung stand-ins are checked to be gone.
#include "core/base64.hpp"
#include "core/dispatcher.hpp"
#include "core/page_blobs.hpp"
#include "core/process_runner.hpp"
#include "desktop/screenshot_image.hpp"
#include "desktop/voice_availability.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "desktop/voice_commands.hpp"
#include "desktop/voice_config.hpp"
#include "desktop/voice_models.hpp"
#include "desktop/voice_speech.hpp"
#include "desktop/voice_table.hpp"
#include "desktop/voice_transcription.hpp"
#include "await_done.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One executable plays every program: it picks its role from the last part of argv[0]. The fixture
// therefore installs it as symlinks named piper, whisper-cli and ffmpeg, and steers each role
// through files in data/.
const fs::path kStandIn = VELMORA_VOICE_STAND_IN;

// These endings are compared byte for byte as part of whole error messages, so the leading space,
// the dash and the umlaut belong to the expected text.
constexpr const char* kPiperStartHint = " — Binary fehlt? Auf NixOS piper-tts im Nix-Wrapper prüfen";
constexpr const char* kWhisperStartHint = " — Binary fehlt? Auf NixOS whisper-cpp im Nix-Wrapper prüfen";

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

using velmora::testing::ScopedEnv;

// The operations as a caller that waits for them sees them.
VoiceAvailability check_voice_availability(std::ostream& log) {
    // The wrapper shares its name with the operation. Qualified lookup finds members of velmora
    // itself before those of the unnamed namespace, so the velmora:: prefix is what keeps this
    // from calling itself.
    auto got = testing::await_done<VoiceAvailability>([&](auto done) {
        velmora::check_voice_availability(testing::bare_app(), log,
                                          [done](VoiceAvailability a) { done(std::move(a)); });
    });
    // A failed wait becomes a default-constructed value, which spares callers an error branch but
    // hides the reason. A test that must tell the two apart calls the operation directly, as the
    // hung help check does.
    return got ? *got : VoiceAvailability{};
}
// Two separate bounds apply: `write_timeout` limits feeding the text to piper, `timeout` the wait
// after that. The operation takes them next to each other, while here the write bound comes last
// so that most tests can leave it at 60 s.
Result<std::string> text_to_speech(const std::string& text, const std::optional<std::string>& voice,
                                   std::chrono::milliseconds timeout, std::ostream& log,
                                   std::chrono::milliseconds write_timeout = std::chrono::seconds(60)) {
    // As base64, so a WAV file compares as text.
    auto wav = testing::await_done<std::string>([&](auto done) {
        velmora::text_to_speech(testing::bare_app(), text, voice, timeout, write_timeout, log, done);
    });
    // Errors pass through unencoded, so tests can compare the message as it was produced; only a
    // finished WAV is turned into base64.
    if (!wav) return wav;
    return base64_encode(*wav);
}
// `audio` is still base64 text here; decoding is part of the operation, and its errors are tested
// through this wrapper. The view may point at a caller's temporary string, because that lives
// until this blocking call has returned.
Result<std::string> transcribe_audio(std::string_view audio, const std::string& format, const VoiceTimeouts& timeouts,
                                     std::ostream& log) {
    return testing::await_done<std::string>(
        [&](auto done) { velmora::transcribe_audio(testing::bare_app(), audio, format, timeouts, log, done); });
}

// A private root: bin/ with the stand-ins, ffmpeg-bin/ with a stand-in ffmpeg (on PATH only when a
// test asks), data/ for their behaviour and records, tmp/ as TMPDIR and home/ as HOME.
class VoiceTest : public ::testing::Test {
protected:
    // root_ must be set first, since data(), tmp() and home() are built from it. No model is
    // placed here: each test decides which ones exist, and without any the searches end at a
    // relative path.
    void SetUp() override {
        root_ = scratch_.path();
        for (const char* dir : {"bin", "ffmpeg-bin", "data", "tmp", "home"}) fs::create_directories(root_ / dir);
        fs::create_symlink(kStandIn, root_ / "bin/piper");
        fs::create_symlink(kStandIn, root_ / "bin/whisper-cli");
        fs::create_symlink(kStandIn, root_ / "ffmpeg-bin/ffmpeg");
        // piper and whisper-cli are named by full path, so tests can change PATH for ffmpeg
        // without affecting these two.
        env_.set("PIPER_TTS_PATH", (root_ / "bin/piper").string());
        env_.set("WHISPER_CPP_PATH", (root_ / "bin/whisper-cli").string());
        env_.set("VOICE_STAND_IN_DIR", data().string());
        env_.set("TMPDIR", tmp().string());
        env_.set("HOME", home().string());
        // Values inherited from the shell that runs the tests would change results: a PIPER_MODEL,
        // for example, stands for every voice and would hide the search through the directories.
        for (const char* name :
             {"PIPER_MODEL", "WHISPER_MODEL", "OPENAI_API_KEY", "VELMORA_AUTOMATION", "VELMORA_TEST_VOICE_TIMEOUT_MS"})
            env_.unset(name);
    }

    fs::path data() const { return root_ / "data"; }
    fs::path tmp() const { return root_ / "tmp"; }
    fs::path home() const { return root_ / "home"; }
    // The first home directory searched; ~/.velmora/models comes after it.
    fs::path local_models() const { return home() / ".local/share/velmora/models"; }

    // A mode stays in force for later runs of that program until it is overwritten or its file
    // removed. With no mode file piper produces samples and the other two echo the file named by
    // their last argument.
    void set_mode(const std::string& program, const std::string& mode) const {
        write_file(data() / (program + ".mode"), mode);
    }
    void use_stand_in_ffmpeg() { env_.set("PATH", (root_ / "ffmpeg-bin").string() + ":" + std::getenv("PATH")); }
    fs::path place_model(const fs::path& dir, const std::string& file) const {
        write_file(dir / file, "model");
        return dir / file;
    }

    // The stand-ins' runs, each split at tabs: program name, then its arguments.
    std::vector<std::vector<std::string>> calls(const std::string& program) const {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(file_text(data() / "calls"));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
            if (!fields.empty() && fields[0] == program) out.push_back(fields);
        }
        return out;
    }

    // Directory iteration has no defined order, hence the sort. The listing is not recursive: a
    // per-call directory left behind would show up as one name, and an empty result means that
    // everything was cleaned up.
    std::vector<std::string> tmp_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The pid a hung stand-in wrote, once it is there.
    pid_t hung_pid(const std::string& program) const {
        // Without a pid file the result is -1. Callers must assert a positive pid before looking
        // in /proc, because "/proc/-1" does not exist either and would pass for a killed process.
        std::string text = file_text(data() / (program + ".pid"));
        return text.empty() ? -1 : std::stoi(text);
    }

    // Members are destroyed in reverse order, so env_ is undone before the scratch directory goes,
    // and the environment does not point into a removed tree in between.
    velmora::testing::TempDir scratch_{"/tmp"};
    fs::path root_;
    ScopedEnv env_;
};

std::string base64_of(const std::string& bytes) { return base64_encode(bytes); }

// Reads four little-endian bytes; `at + 3` must lie inside the string. The casts through unsigned
// char stop a byte such as 0xFF from being sign-extended over the higher bits. The bytes 22 56 00
// 00 (hex) give 0x22 + 0x56 * 256 = 34 + 22016 = 22050.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// Both bytes are promoted to int before the shift, so the high byte is not lost; the outer cast
// narrows the sum back to 16 bits.
std::uint16_t u16_at(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// ---- voice table and model search ---------------------------------------------------------------

TEST_F(VoiceTest, VoiceListShowsWhichModelsArePresent) {
    // `available` follows the order of the voice table: kerstin is at index 0, the medium thorsten
    // model at 2, eva at 3 and ramona at 4. The two downloaded models of the second case therefore
    // give true at 0 and 3.
    struct Case {
        const char* what;
        std::vector<std::string> local_models;  // placed in ~/.local/share/velmora/models
        bool piper_model_set;
        std::vector<bool> available;
    };
    const Case cases[] = {
        {"no model anywhere", {}, false, {false, false, false, false, false}},
        {"two models downloaded",
         {"de_DE-kerstin-low.onnx", "de_DE-eva_k-x_low.onnx"},
         false,
         {true, false, false, true, false}},
        {"medium model only", {"de_DE-thorsten-medium.onnx"}, false, {false, false, true, false, false}},
        {"PIPER_MODEL stands for every voice", {}, true, {true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty home, so a model placed for the case before cannot make a
        // voice available.
        fs::remove_all(home());
        fs::create_directories(home());
        for (const auto& file : c.local_models) place_model(local_models(), file);
        // Scoped to one round of the loop, so PIPER_MODEL is gone again for the next case and for
        // the JSON check after the loop.
        ScopedEnv env;
        if (c.piper_model_set) env.set("PIPER_MODEL", place_model(root_ / "elsewhere", "any.onnx").string());

        auto voices = tts_voices();
        // The size is asserted first because the loop indexes `c.available`, which has five
        // entries.
        ASSERT_EQ(voices.size(), 5u);
        for (std::size_t i = 0; i < voices.size(); ++i) {
            EXPECT_EQ(voices[i].available, c.available[i]) << voices[i].voice->id;
            // The default mark depends on position alone: the first voice carries it even in the
            // cases where its model is absent.
            EXPECT_EQ(voices[i].is_default, i == 0);
        }
    }
    // Keys in alphabetical order; the first voice is the female default of low quality.
    place_model(local_models(), "de_DE-kerstin-low.onnx");
    EXPECT_EQ(dump_json(OrderedJson(tts_voices()[0])),
              R"j({"available":true,"default":true,"description":"Weiblich, lokal, Standard",)j"
              R"j("id":"kerstin","name":"Kerstin (Deutsch)"})j");
}

TEST_F(VoiceTest, ModelPathsFollowTheSearchOrder) {
    const fs::path dot_velmora = home() / ".velmora/models";
    // Nowhere: a relative path that may not exist.
    EXPECT_EQ(resolve_piper_model(std::nullopt), "models/de_DE-kerstin-low.onnx");
    // Both fallbacks are relative, so they resolve against the working directory of the process.
    EXPECT_EQ(resolve_whisper_model(), "models/ggml-base.bin");

    place_model(dot_velmora, "ggml-base.bin");
    place_model(dot_velmora, "de_DE-thorsten-high.onnx");
    EXPECT_EQ(resolve_whisper_model(), (dot_velmora / "ggml-base.bin").string());
    EXPECT_EQ(resolve_piper_model("thorsten-high"), (dot_velmora / "de_DE-thorsten-high.onnx").string());

    // The earlier directory wins once it has the file too.
    place_model(local_models(), "ggml-base.bin");
    EXPECT_EQ(resolve_whisper_model(), (local_models() / "ggml-base.bin").string());

    // Ids match exactly; an unknown one means the default voice.
    EXPECT_EQ(resolve_piper_model("Thorsten-High"), "models/de_DE-kerstin-low.onnx");

    {
        // Paths from these variables are returned without a look at the disk: neither file exists,
        // yet both come back unchanged. PIPER_MODEL also overrides the requested voice, here
        // ramona.
        ScopedEnv env;
        env.set("WHISPER_MODEL", "/nirgends/ggml.bin");
        env.set("PIPER_MODEL", "/nirgends/stimme.onnx");
        EXPECT_EQ(resolve_whisper_model(), "/nirgends/ggml.bin");
        EXPECT_EQ(resolve_piper_model("ramona"), "/nirgends/stimme.onnx");
    }
    {
        // Without HOME its two directories are skipped.
        ScopedEnv env;
        // The models placed above are still on disk, so getting the relative path shows that the
        // home directories were not searched.
        env.unset("HOME");
        EXPECT_EQ(resolve_whisper_model(), "models/ggml-base.bin");
    }
}

// ---- status check -------------------------------------------------------------------------------

TEST_F(VoiceTest, AvailabilityNeedsWorkingProgramsAndModels) {
    // The two programs are judged differently. whisper-cli needs its model and a "--help" that
    // exits with 0; piper needs its model and only has to start, so exit status 2 leaves it
    // available.
    struct Case {
        const char* what;
        bool models;
        std::string whisper_help_exit;  // "" = 0
        std::string piper_help_exit;
        bool programs_missing;
        std::optional<std::string> openai_key;
        bool whisper_available, piper_available, openai_available;
    };
    const Case cases[] = {
        {"programs work, no model", false, "", "", false, std::nullopt, false, false, false},
        {"programs and models", true, "", "", false, "sk-test", true, true, true},
        {"empty key counts as unset", true, "", "", false, "", true, true, false},
        {"whisper help fails", true, "1", "", false, std::nullopt, false, true, false},
        {"piper's help status is not considered", true, "", "2", false, std::nullopt, true, true, false},
        {"programs missing", true, "", "", true, std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home());
        // Removing data/ also clears `calls`, so the counts of exactly one run below refer to this
        // case alone.
        fs::remove_all(data());
        fs::create_directories(data());
        if (c.models) {
            place_model(local_models(), "ggml-base.bin");
            place_model(local_models(), "de_DE-kerstin-low.onnx");
        }
        write_file(data() / "whisper-cli.help_exit", c.whisper_help_exit);
        write_file(data() / "piper.help_exit", c.piper_help_exit);
        ScopedEnv env;
        if (c.programs_missing) {
            env.set("WHISPER_CPP_PATH", (root_ / "missing/whisper-cli").string());
            env.set("PIPER_TTS_PATH", (root_ / "missing/piper").string());
        }
        // Without a key in the case the variable stays unset from SetUp. An empty string does set
        // it, which checks that presence alone does not count.
        if (c.openai_key) env.set("OPENAI_API_KEY", *c.openai_key);

        std::ostringstream log;
        VoiceAvailability got = check_voice_availability(log);
        EXPECT_EQ(got.whisper_available, c.whisper_available);
        EXPECT_EQ(got.piper_available, c.piper_available);
        EXPECT_EQ(got.openai_available, c.openai_available);
        // The model paths are reported independently of the programs: in the "programs missing"
        // case both flags are false while both paths are still given.
        EXPECT_EQ(got.whisper_model, c.models ? (local_models() / "ggml-base.bin").string() : "Nicht gefunden");
        EXPECT_EQ(got.piper_model, c.models ? (local_models() / "de_DE-kerstin-low.onnx").string() : "Nicht gefunden");
        auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
        EXPECT_EQ(log.str(), "🎤 Voice-Status: Whisper=" + flag(c.whisper_available) +
                                 ", Piper=" + flag(c.piper_available) + ", OpenAI=" + flag(c.openai_available) + "\n");
        if (!c.programs_missing) {
            // Each program was asked for its help and nothing else.
            ASSERT_EQ(calls("whisper-cli").size(), 1u);
            EXPECT_EQ(calls("whisper-cli")[0], (std::vector<std::string>{"whisper-cli", "--help"}));
            ASSERT_EQ(calls("piper").size(), 1u);
            EXPECT_EQ(calls("piper")[0], (std::vector<std::string>{"piper", "--help"}));
        }
    }
    // The fields are in declaration order, the OpenAI flag last. Unequal values for whisper and
    // piper make a swap between them visible, and the ordered JSON type makes the key order part
    // of the check.
    VoiceAvailability shown{true, false, "/m/ggml-base.bin", "Nicht gefunden", false};
    EXPECT_EQ(dump_json(OrderedJson(shown)),
              R"({"whisper_available":true,"piper_available":false,"whisper_model":"/m/ggml-base.bin",)"
              R"("piper_model":"Nicht gefunden","openai_available":false})");
}

// ---- text to speech -----------------------------------------------------------------------------

TEST_F(VoiceTest, SpeechWrapsPiperSamplesInWavHeader) {
    const fs::path model = place_model(local_models(), "de_DE-kerstin-low.onnx");
    std::ostringstream log;
    // Five characters, six bytes.
    auto reply = text_to_speech("Tschü", std::nullopt, 30s, log);
    ASSERT_TRUE(reply.ok()) << reply.error();

    auto wav = base64_decode_strict(*reply);
    ASSERT_TRUE(wav.ok()) << wav.error();
    ASSERT_EQ(wav->size(), 1044u);
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    // The RIFF size leaves out the first eight bytes, the tag and the size field itself: 1044 - 8
    // = 1036.
    EXPECT_EQ(u32_at(*wav, 4), 1036u);
    EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
    // 16 is the length of the format block for plain PCM, which puts the "data" tag at 12 + 8 + 16
    // = 36.
    EXPECT_EQ(u32_at(*wav, 16), 16u);
    EXPECT_EQ(u16_at(*wav, 20), 1u);  // PCM
    EXPECT_EQ(u16_at(*wav, 22), 1u);  // mono
    EXPECT_EQ(u32_at(*wav, 24), 22050u);
    // Bytes per second: 22050 samples of one 16-bit channel, so 22050 * 2 = 44100. The 2 bytes per
    // sample frame and the 16 bits per sample follow at offsets 32 and 34.
    EXPECT_EQ(u32_at(*wav, 28), 44100u);
    EXPECT_EQ(u16_at(*wav, 32), 2u);
    EXPECT_EQ(u16_at(*wav, 34), 16u);
    EXPECT_EQ(wav->substr(36, 4), "data");
    EXPECT_EQ(u32_at(*wav, 40), 1000u);
    // A period of 251 does not divide the usual block sizes, so a lost or repeated block would
    // shift the pattern. The values include 0, 10 and 13, which would show a NUL or line break
    // being treated as text.
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(static_cast<unsigned char>((*wav)[44 + i]), i % 251) << "sample byte " << i;

    // The text reaches piper through stdin, unchanged and without an added line break; the
    // arguments checked below carry just the model and the output option.
    EXPECT_EQ(file_text(data() / "piper.stdin"), "Tschü");
    ASSERT_EQ(calls("piper").size(), 1u);
    EXPECT_EQ(calls("piper")[0], (std::vector<std::string>{"piper", "--model", model.string(), "--output-raw"}));
    // The length logged is in bytes: the "ü" takes two in UTF-8, so five characters are reported
    // as 6.
    EXPECT_EQ(log.str(), "🔊 TTS (Piper lokal): 6 Zeichen → 1044 Bytes WAV\n");
}

TEST_F(VoiceTest, SpeechPicksTheVoiceModel) {
    // With every model present, a wrong choice appears as a different path in the arguments and
    // not as a missing-model error.
    for (const auto& voice : kTtsVoices) place_model(local_models(), std::string(voice.model_file));
    struct Case {
        std::optional<std::string> voice;
        std::string model_file;
    };
    const Case cases[] = {
        {std::nullopt, "de_DE-kerstin-low.onnx"},   {"thorsten-high", "de_DE-thorsten-high.onnx"},
        {"thorsten", "de_DE-thorsten-medium.onnx"}, {"eva", "de_DE-eva_k-x_low.onnx"},
        {"ramona", "de_DE-ramona-low.onnx"},        {"gibt-es-nicht", "de_DE-kerstin-low.onnx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.voice.value_or("(none)"));
        // Removing a file that does not exist is no error, so this also works in the first round.
        // It keeps the record of each call at index 0.
        fs::remove(data() / "calls");
        std::ostringstream log;
        auto reply = text_to_speech("Hallo", c.voice, 30s, log);
        ASSERT_TRUE(reply.ok()) << reply.error();
        ASSERT_EQ(calls("piper").size(), 1u);
        // Field 2 is the model path: program name, "--model", path, "--output-raw".
        EXPECT_EQ(calls("piper")[0][2], (local_models() / c.model_file).string());
    }
    ScopedEnv env;
    const fs::path fixed = place_model(root_ / "elsewhere", "eigen.onnx");
    env.set("PIPER_MODEL", fixed.string());
    fs::remove(data() / "calls");
    std::ostringstream log;
    // The model for thorsten exists too, so the path below shows that PIPER_MODEL wins over a
    // voice that could be served.
    ASSERT_TRUE(text_to_speech("Hallo", "thorsten", 30s, log).ok());
    EXPECT_EQ(calls("piper")[0][2], fixed.string());
}

TEST_F(VoiceTest, SpeechOutcomesOfPiper) {
    place_model(local_models(), "de_DE-kerstin-low.onnx");
    struct Case {
        const char* what;
        std::string mode;
        std::string text;
        bool program_missing;
        std::optional<std::string> error;  // none: a WAV of 1044 bytes
    };
    // Success is decided by the samples, not by the exit status: "failing" exits with 1 but still
    // gives a WAV, while "stderr" has no samples and yields an error. There the invalid byte 0xFF
    // comes back as EF BF BD, the UTF-8 form of U+FFFD, so the message stays valid text.
    const Case cases[] = {
        {"only a message on stderr", "stderr", "Hallo", false,
         "Piper hat kein Audio erzeugt: Modell defekt: \xEF\xBF\xBD\n"},
        {"failure status but samples", "failing", "Hallo", false, std::nullopt},
        {"program missing", "samples", "Hallo", true,
         std::string("Piper starten fehlgeschlagen: No such file or directory (os error 2)") + kPiperStartHint},
        // Far beyond a pipe's buffer, so the write meets the closed input for certain.
        {"input never read", "noread", std::string(4 << 20, 'a'), false,
         "Piper stdin schreiben fehlgeschlagen: Broken pipe (os error 32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_mode("piper", c.mode);
        ScopedEnv env;
        if (c.program_missing) env.set("PIPER_TTS_PATH", (root_ / "missing/piper").string());
        std::ostringstream log;
        auto reply = text_to_speech(c.text, std::nullopt, 30s, log);
        if (c.error) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), *c.error);
            // The line about a finished WAV is logged on success only, so a failed call leaves the
            // log empty.
            EXPECT_EQ(log.str(), "");
        } else {
            ASSERT_TRUE(reply.ok()) << reply.error();
            EXPECT_EQ(base64_decode_strict(*reply)->size(), 1044u);
        }
    }
}

TEST_F(VoiceTest, SpeechWithoutModelRunsNothing) {
    std::ostringstream log;
    auto reply = text_to_speech("Hallo", "eva", 30s, log);
    ASSERT_FALSE(reply.ok());
    // The model is checked before piper is started. For eva, found nowhere, the search ends at the
    // relative fallback, and that is the path named in the message.
    EXPECT_EQ(reply.error(), "Piper-Modell nicht gefunden: models/de_DE-eva_k-x_low.onnx");
    EXPECT_TRUE(calls("piper").empty());
}

TEST_F(VoiceTest, HungPiperIsKilledAtItsTimeout) {
    place_model(local_models(), "de_DE-kerstin-low.onnx");
    set_mode("piper", "hang");
    std::ostringstream log;
    auto started = std::chrono::steady_clock::now();
    auto reply = text_to_speech("Hallo", std::nullopt, 1s, log);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Piper Timeout nach 1s — Prozess hängt. Text zu lang oder Modell defekt?");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const pid_t pid = hung_pid("piper");
    ASSERT_GT(pid, 0);
    // Killed and reaped: gone from /proc, not even a zombie.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(VoiceTest, SpeechTimeOutCountsFromTheEndOfWriting) {
    place_model(local_models(), "de_DE-kerstin-low.onnx");
    set_mode("piper", "slowread");
    // 400 KiB read at 4 KiB per 10 ms: about a second of writing, far beyond the wait for the end.
    const std::string text(400 * 1024, 'a');
    std::ostringstream log;
    // 409600 bytes are 100 pieces of 4096 with 10 ms each, about 1 s in all, so 300 ms would
    // expire if it counted from the start. It still has to cover what is buffered when writing
    // ends: with a 64 KiB pipe that is 16 pieces, about 160 ms.
    auto reply = text_to_speech(text, std::nullopt, 300ms, log, 30s);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(base64_decode_strict(*reply)->size(), 1044u);
    EXPECT_EQ(file_text(data() / "piper.stdin_bytes"), std::to_string(text.size()));

    // Writing has a bound of its own.
    auto cut = text_to_speech(text, std::nullopt, 30s, log, 200ms);
    ASSERT_FALSE(cut.ok());
    // The bound of 200 ms appears as 1 s because the message rounds up to whole seconds.
    EXPECT_EQ(cut.error(), "Piper stdin schreiben fehlgeschlagen: Zeitlimit von 1 s beim Schreiben überschritten");
}

TEST_F(VoiceTest, EndlessPiperOutputStopsAtTheAudioLimit) {
    place_model(local_models(), "de_DE-kerstin-low.onnx");
    // This mode writes blocks of 64 KiB until a write fails, so 1024 of them reach the 64 MiB
    // named below. The message tells this end apart from the 30 s time-out.
    set_mode("piper", "flood");
    std::ostringstream log;
    auto reply = text_to_speech("Hallo", std::nullopt, 30s, log);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Piper: Ausgabe auf stdout über dem Limit von 64 MiB, Programm beendet");
}

TEST_F(VoiceTest, HungHelpCheckCountsAsNotAvailable) {
    place_model(local_models(), "ggml-base.bin");
    place_model(local_models(), "de_DE-kerstin-low.onnx");
    // The existence of the file is enough to make "--help" sleep for a minute; its content is not
    // read.
    write_file(data() / "whisper-cli.help_hang", "");
    std::ostringstream log;
    auto started = std::chrono::steady_clock::now();
    // Called without the wrapper in order to pass the 300 ms limit and to keep the result of the
    // wait apart from the answer.
    auto got = testing::await_done<VoiceAvailability>([&](auto done) {
        velmora::check_voice_availability(
            testing::bare_app(), log, [done](VoiceAvailability a) { done(std::move(a)); }, 300ms);
    });
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(got->whisper_available);
    // One program hanging must not spoil the result for the other: piper answers within the limit
    // and stays available.
    EXPECT_TRUE(got->piper_available);
}

// ---- transcription ------------------------------------------------------------------------------

TEST_F(VoiceTest, WavRecordingGoesStraightToWhisper) {
    use_stand_in_ffmpeg();
    // A WAV recording must not be converted. Should ffmpeg be started all the same, it leaves a
    // record in `calls` and fails, so the run could not go unnoticed.
    set_mode("ffmpeg", "fail");
    const fs::path model = place_model(local_models(), "ggml-base.bin");
    struct Case {
        std::string output;  // what the stand-in whisper prints: the recording's bytes
        std::string transcript;
    };
    // whisper-cli echoes the recording, so the bytes sent in are also its output. Each line is
    // trimmed, empty ones are dropped and the rest joined with one space: "  Hallo  Welt " and "\t
    // zweite Zeile\r" become "Hallo  Welt zweite Zeile", with the double space inside the line
    // kept.
    const Case cases[] = {
        {"\n  Hallo  Welt \n\n\t zweite Zeile\r\n\n", "Hallo  Welt zweite Zeile"},
        {"\n \n\t\r\n", ""},
        {"ein Satz", "ein Satz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        fs::remove(data() / "calls");
        std::ostringstream log;
        auto reply = transcribe_audio(base64_of(c.output), "wav", VoiceTimeouts{}, log);
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(*reply, c.transcript);
        EXPECT_EQ(log.str(), "🎤 Transkription (lokal): \"" + c.transcript + "\"\n");
        EXPECT_TRUE(calls("ffmpeg").empty());
        ASSERT_EQ(calls("whisper-cli").size(), 1u);
        const std::vector<std::string> args = calls("whisper-cli")[0];
        // Nine fixed fields and the audio path. The count is asserted first because the last field
        // is cut off and examined separately.
        ASSERT_EQ(args.size(), 10u);
        EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
                  (std::vector<std::string>{"whisper-cli", "--model", model.string(), "--language", "de",
                                            "--no-timestamps", "--no-prints", "--threads", "4"}));
        // The recording sat in a directory of its own under TMPDIR, and is gone with it.
        const fs::path audio = args.back();
        EXPECT_EQ(audio.filename(), "claude-voice-input.wav");
        EXPECT_EQ(audio.parent_path().parent_path(), tmp());
        EXPECT_EQ(tmp_entries(), std::vector<std::string>{});
    }
}

TEST_F(VoiceTest, OpusInWebmIsConvertedByFfmpeg) {
    // The fixture: speech from espeak-ng, encoded as Opus in WebM as a browser records it.
    const fs::path spoken = root_ / "fixture.wav";
    const fs::path webm = root_ / "fixture.webm";
    // Building the fixture needs the real espeak-ng and ffmpeg, so their results are asserted
    // before the operation is tried. A failure here points at the test's surroundings, with the
    // program's stderr in the message.
    ProcessOptions quiet;
    quiet.stdout_to = OutputTo::discard;
    // espeak-ng leaves a sound-server directory in TMPDIR: not in the one the test watches.
    quiet.env_set = {{"TMPDIR", root_.string()}};
    auto speak = run_process({"espeak-ng", "-v", "de", "-w", spoken.string(), "Hallo Welt"}, quiet);
    ASSERT_TRUE(speak.ok() && speak->status.success()) << (speak.ok() ? speak->stderr_bytes : speak.error());
    auto encode = run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", spoken.string(), "-c:a",
                               "libopus", "-f", "webm", webm.string()},
                              quiet);
    ASSERT_TRUE(encode.ok() && encode->status.success()) << (encode.ok() ? encode->stderr_bytes : encode.error());

    set_mode("whisper-cli", "wavinfo");
    std::ostringstream log;
    auto reply = transcribe_audio(base64_of(file_text(webm)), "webm", VoiceTimeouts{}, log);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // whisper-cli got the converted file: 16 kHz mono WAV.
    EXPECT_EQ(*reply, "RIFF rate=16000 channels=1");
    ASSERT_EQ(calls("whisper-cli").size(), 1u);
    EXPECT_EQ(fs::path(calls("whisper-cli")[0].back()).filename(), "claude-voice-input.wav");
    EXPECT_EQ(log.str(), "🎤 Transkription (lokal): \"RIFF rate=16000 channels=1\"\n");
    EXPECT_EQ(tmp_entries(), std::vector<std::string>{});
}

TEST_F(VoiceTest, FailedConversionTriesTheRecordingItself) {
    std::ostringstream log;
    // The real ffmpeg runs here and rejects the text. A conversion that ends with a failure status
    // is not fatal: the call logs a warning and hands over the original file, as its .webm name
    // shows.
    auto reply = transcribe_audio(base64_of("kein Video"), "webm", VoiceTimeouts{}, log);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, "kein Video");
    ASSERT_EQ(calls("whisper-cli").size(), 1u);
    EXPECT_EQ(fs::path(calls("whisper-cli")[0].back()).filename(), "claude-voice-input.webm");
    EXPECT_EQ(log.str(),
              "⚠️ ffmpeg Konvertierung fehlgeschlagen (Exit != 0), versuche direkt...\n"
              "🎤 Transkription (lokal): \"kein Video\"\n");
    EXPECT_EQ(tmp_entries(), std::vector<std::string>{});
}

TEST_F(VoiceTest, TranscriptionFailures) {
    struct Case {
        const char* what;
        std::string audio_base64;
        std::string format;
        std::string whisper_mode;
        // `setup` names the one thing removed from the environment for a case; `whisper_runs` then
        // tells whether the call got as far as starting the recogniser.
        enum { normal, no_ffmpeg, no_whisper, no_tmpdir } setup;
        std::string error;
        bool whisper_runs;
    };
    const std::string audio = base64_of("Aufnahme");
    // The faults are caught at different stages. "QUJD!A==" has a valid length of 8, so its bad
    // byte is reported; "QUJDRA=" already fails by its length of 7. An ffmpeg that cannot be
    // started ends the call, unlike one that runs and fails, where the recording itself is tried.
    const Case cases[] = {
        {"not base64", "QUJD!A==", "wav", "echo", Case::normal,
         "Base64-Dekodierung fehlgeschlagen: invalid byte 0x21 at offset 4", false},
        {"base64 of wrong length", "QUJDRA=", "wav", "echo", Case::normal,
         "Base64-Dekodierung fehlgeschlagen: invalid length 7", false},
        {"format leaves the directory", audio, "../../etc/x", "echo", Case::normal,
         "Ungültiges Audioformat: ../../etc/x", false},
        {"format with a slash", audio, "a/b", "echo", Case::normal, "Ungültiges Audioformat: a/b", false},
        {"format '..'", audio, "..", "echo", Case::normal, "Ungültiges Audioformat: ..", false},
        {"empty format", audio, "", "echo", Case::normal, "Ungültiges Audioformat: ", false},
        {"format too long", audio, "abcdefghijklmnopq", "echo", Case::normal,
         "Ungültiges Audioformat: abcdefghijklmnopq", false},
        {"whisper fails", audio, "wav", "fail", Case::normal, "whisper-cli Fehler: kaputt\n", true},
        {"whisper missing", audio, "wav", "echo", Case::no_whisper,
         std::string("whisper-cli nicht ausführbar: No such file or directory (os error 2)") + kWhisperStartHint,
         false},
        {"ffmpeg missing", audio, "ogg", "echo", Case::no_ffmpeg,
         "ffmpeg nicht ausführbar: No such file or directory (os error 2) — auf NixOS ffmpeg im Nix-Wrapper prüfen",
         false},
        {"TMPDIR missing", audio, "wav", "echo", Case::no_tmpdir,
         "Temp-Datei schreiben fehlgeschlagen: No such file or directory (os error 2)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(data() / "calls");
        set_mode("whisper-cli", c.whisper_mode);
        ScopedEnv env;
        // bin/ holds no ffmpeg, so the lookup fails, while whisper-cli is still reachable through
        // its full path.
        if (c.setup == Case::no_ffmpeg) env.set("PATH", (root_ / "bin").string());
        if (c.setup == Case::no_whisper) env.set("WHISPER_CPP_PATH", (root_ / "missing/whisper-cli").string());
        if (c.setup == Case::no_tmpdir) env.set("TMPDIR", (root_ / "missing").string());
        std::ostringstream log;
        auto reply = transcribe_audio(c.audio_base64, c.format, VoiceTimeouts{}, log);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_EQ(calls("whisper-cli").size(), c.whisper_runs ? 1u : 0u);
        // Failed calls must clean up as well: whatever was written before the error is gone by the
        // time the reply arrives.
        EXPECT_EQ(tmp_entries(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(root_ / "etc"));
    }
}

TEST_F(VoiceTest, HungConverterOrRecogniserIsKilledAtItsTimeout) {
    use_stand_in_ffmpeg();
    struct Case {
        std::string program;
        std::string format;
        std::string error;
    };
    // A converter that times out ends the call without trying the recording itself. Had it gone
    // on, whisper-cli in its default echo mode would have produced a transcript and the call would
    // have succeeded.
    const Case cases[] = {
        {"ffmpeg", "webm", "ffmpeg Timeout nach 1s"},
        {"whisper-cli", "wav", "whisper-cli Timeout nach 1s — Prozess hängt, Audio zu lang oder Binary defekt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        set_mode(c.program, "hang");
        std::ostringstream log;
        auto started = std::chrono::steady_clock::now();
        auto reply = transcribe_audio(base64_of("Aufnahme"), c.format, VoiceTimeouts{1s, 1s, 1s}, log);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        const pid_t pid = hung_pid(c.program);
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
        EXPECT_EQ(tmp_entries(), std::vector<std::string>{});
        // Puts the program back to its default mode, so the hang is confined to its own case.
        fs::remove(data() / (c.program + ".mode"));
    }
}

TEST_F(VoiceTest, SymlinksPlantedInTmpdirAreLeftAlone) {
    const fs::path victim = root_ / "victim.txt";
    write_file(victim, "unberührt");
    // The links sit directly in TMPDIR under the file names a call uses inside its own directory.
    // A write to one of these paths would follow the link and replace the victim's text.
    fs::create_symlink(victim, tmp() / "claude-voice-input.webm");
    fs::create_symlink(victim, tmp() / "claude-voice-input.wav");

    // Not a real recording: ffmpeg fails and the recording itself goes to whisper.
    std::ostringstream log;
    // The webm route concerns both names: the recording is stored as .webm and the conversion is
    // aimed at .wav.
    auto reply = transcribe_audio(base64_of("Aufnahme"), "webm", VoiceTimeouts{}, log);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, "Aufnahme");
    EXPECT_EQ(file_text(victim), "unberührt");
    EXPECT_EQ(tmp_entries(), (std::vector<std::string>{"claude-voice-input.wav", "claude-voice-input.webm"}));
    // Reading through the link cannot tell it from a regular file with the same text, so the link
    // itself and its target are checked.
    EXPECT_TRUE(fs::is_symlink(tmp() / "claude-voice-input.webm"));
    EXPECT_EQ(fs::read_symlink(tmp() / "claude-voice-input.webm"), victim);
}

TEST_F(VoiceTest, ConcurrentTranscriptionsKeepTheirOwnFiles) {
    set_mode("whisper-cli", "slow");
    auto transcribe = [](std::string text) {
        // Each call has its own log because the two run on different threads and a string stream
        // may not be written from both at once.
        std::ostringstream log;
        return transcribe_audio(base64_of(text), "wav", VoiceTimeouts{}, log);
    };
    auto first = std::async(std::launch::async, transcribe, "erste Aufnahme");
    auto second = std::async(std::launch::async, transcribe, "zweite Aufnahme");
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(*a, "erste Aufnahme");
    EXPECT_EQ(*b, "zweite Aufnahme");
    auto runs = calls("whisper-cli");
    ASSERT_EQ(runs.size(), 2u);
    // Either run may have recorded itself first, so the paths are compared only with each other
    // and not matched to a recording.
    EXPECT_NE(runs[0].back(), runs[1].back());
    EXPECT_EQ(tmp_entries(), std::vector<std::string>{});
}

// ---- commands -----------------------------------------------------------------------------------

TEST_F(VoiceTest, CommandsTakeTheirArgumentsByName) {
    // Only piper's model is placed, which is why the status at the end of this test reports piper
    // as available and whisper as not.
    place_model(local_models(), "de_DE-kerstin-low.onnx");
    AppContext app;
    auto run = [&](std::string_view name, Handler handler, const std::string& args) {
        return Dispatcher::run(CommandEntry{name, RunMode::worker_pool, handler}, args, "main", app);
    };

    // A null voice is accepted and treated as no choice, so the default voice is used.
    Reply speech = run("text_to_speech", &cmd_text_to_speech, R"({"text":"Hallo","voice":null})");
    ASSERT_TRUE(speech.ok()) << speech.text();
    // The WAV file waits for the page under the address answered, served once.
    const std::string address = Json::parse(speech.text()).get<std::string>();
    EXPECT_TRUE(address.starts_with(kPageBlobPrefix)) << address;
    auto wav = page_blob_piece(address + "/0");
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->blob->mime_type, "audio/wav");
    EXPECT_EQ(wav->length, 1044u);
    EXPECT_EQ(wav->blob->bytes.substr(0, 4), "RIFF");
    // Taking the piece above has used up the blob, so the same address now gives nothing. `wav`
    // stays usable because it holds what was handed out.
    EXPECT_FALSE(page_blob_piece(address + "/0"));

    // Base64 consists of letters, digits, "+", "/" and "=", none of which needs escaping in JSON,
    // so it can be pasted into the arguments directly.
    Reply transcript = run("transcribe_audio", &cmd_transcribe_audio,
                           R"({"audioBase64":")" + base64_of(" Guten Tag \n") + R"(","format":"wav"})");
    ASSERT_TRUE(transcript.ok()) << transcript.text();
    EXPECT_EQ(transcript.text(), R"("Guten Tag")");

    // The empty recording is not what fails here: the missing key is reported before any audio is
    // processed.
    Reply missing = run("transcribe_audio", &cmd_transcribe_audio, R"({"audioBase64":""})");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.text(), "invalid args `format` for command `transcribe_audio`: missing required key `format`");

    Reply voices = run("get_tts_voices", &cmd_get_tts_voices, "{}");
    ASSERT_TRUE(voices.ok());
    Json list = Json::parse(voices.text());
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]["id"], "kerstin");
    EXPECT_EQ(list[0]["available"], true);
    EXPECT_EQ(list[4]["id"], "ramona");

    Reply status = run("check_voice_availability", &cmd_check_voice_availability, "{}");
    ASSERT_TRUE(status.ok());
    // rfind with position 0 tests for a prefix. The rest is left out because it contains a model
    // path inside the scratch directory.
    EXPECT_EQ(status.text().rfind(R"({"whisper_available":false,"piper_available":true,)", 0), 0u) << status.text();
}

// ---- base64 and time-outs ----------------------------------------------------------------------

TEST(VoiceBase64, DecodesOnlyTheCanonicalForm) {
    // Lengths 0 to 4 cover each padding: "a" needs two signs, "ab" one and "abc" none. The last
    // sample is given its length explicitly because a zero byte would otherwise end it after one
    // character.
    const std::string samples[] = {"", "a", "ab", "abc", "abcd", std::string("\xFF\x00\xFE\x01\x80", 5)};
    for (const std::string& bytes : samples) {
        auto back = base64_decode_strict(base64_encode(bytes));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, bytes);
    }
    // The length is checked first: the line break makes nine characters and is reported as such,
    // not as an invalid byte. In "QR==" the R stands for 17, binary 010001; only its upper two
    // bits belong to the byte "A", so the 0001 left over is refused. The canonical form is "QQ==".
    const std::pair<const char*, const char*> faults[] = {
        {"QUJD\nRA==", "invalid length 9"},
        {"QUJ=RA==", "invalid padding"},
        {"QQ=A", "invalid padding"},
        {"Q===", "invalid padding"},
        {"QUJD-A==", "invalid byte 0x2D at offset 4"},
        {"QR==", "invalid trailing bits at offset 1"},
    };
    for (const auto& [text, error] : faults) {
        auto got = base64_decode_strict(text);
        ASSERT_FALSE(got.ok()) << text;
        EXPECT_EQ(got.error(), error) << text;
    }
}

TEST(VoiceTimeoutsTest, ShortenedOnlyInAutomationMode) {
    struct Case {
        std::optional<std::string> automation;
        std::optional<std::string> timeout_ms;
        std::chrono::milliseconds expected;
    };
    // Automation mode needs exactly "1"; "true" does not count. The number must be positive and
    // fill the whole value, so "-5" and "15x" leave the defaults in place.
    const Case cases[] = {
        {std::nullopt, "1500", 30s}, {"1", std::nullopt, 30s}, {"1", "1500", 1500ms}, {"1", "-5", 30s},
        {"1", "15x", 30s},           {"true", "1500", 30s},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        // This test does not use the fixture, so both variables are set or removed in every round
        // and inherited values play no part.
        if (c.automation) env.set("VELMORA_AUTOMATION", *c.automation);
        else env.unset("VELMORA_AUTOMATION");
        if (c.timeout_ms) env.set("VELMORA_TEST_VOICE_TIMEOUT_MS", *c.timeout_ms);
        else env.unset("VELMORA_TEST_VOICE_TIMEOUT_MS");
        VoiceTimeouts got = voice_timeouts_from_environment();
        EXPECT_EQ(got.piper, c.expected);
        // An expected 30 s marks the cases with defaults, where whisper has 60 s and ffmpeg 20 s.
        // Otherwise the one value from the environment applies to all three.
        EXPECT_EQ(got.whisper, c.expected == 30s ? std::chrono::milliseconds(60s) : c.expected);
        EXPECT_EQ(got.ffmpeg, c.expected == 30s ? std::chrono::milliseconds(20s) : c.expected);
    }
    EXPECT_EQ(timeout_seconds(30s), "30");
    // Part seconds are rounded up, so 1500 ms reads as "2" and a short limit is not shown as 0.
    EXPECT_EQ(timeout_seconds(1500ms), "2");
}

}  // namespace
}  // namespace velmora
