// Stand-in for the voice programs, run under the name piper, whisper-cli or ffmpeg. It reads its
// behaviour from files in the directory named by VOICE_STAND_IN_DIR and leaves records there.
//
// Every run appends "name<TAB>arg1<TAB>arg2...\n" to `calls`. With the single argument "--help" it
// exits with the number in `<name>.help_exit` (0 when absent). Otherwise it acts as the first word
// of `<name>.mode` says:
//   samples  (piper's default) reads stdin into `<name>.stdin`, writes kSampleCount bytes
//            (byte i is i % 251) to stdout, exits 0
//   failing  the same, but exits 1
//   stderr   reads stdin, writes "Modell defekt: " and the invalid UTF-8 byte 0xFF and a line
//            break to stderr, nothing to stdout, exits 1
//   noread   exits 0 at once, its stdin unread
//   echo     (the default of the others) prints the bytes of the file named by its last argument
//   slow     sleeps one second, then as echo
//   wavinfo  prints "RIFF rate={u32 at 24} channels={u16 at 22}" of that file, exits 0
//   fail     writes "kaputt" and a line break to stderr, exits 3
//   hang     writes its pid to `<name>.pid`, then sleeps a minute
//   slowread reads stdin in 4 KiB pieces with a 10 ms pause after each, then as samples
//   flood    writes to stdout without end
// When `<name>.help_hang` exists, "--help" sleeps a minute instead.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

namespace {

constexpr int kSampleCount = 1000;

std::string dir_file(const std::string& name) {
    const char* dir = std::getenv("VOICE_STAND_IN_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// One write with O_APPEND, so concurrent runs never interleave within a record.
void append(const std::string& path, const std::string& record) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, record.data(), record.size());
    close(fd);
}

std::string first_word(const std::string& text) {
    auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    auto end = text.find_first_of(" \t\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string read_stdin() { return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()}; }

unsigned little_endian(const std::string& bytes, std::size_t at, int size) {
    unsigned v = 0;
    for (int i = size - 1; i >= 0; --i)
        if (at + static_cast<std::size_t>(i) < bytes.size()) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = argv[0];
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);

    std::string record = name;
    for (int i = 1; i < argc; ++i) record += std::string("\t") + argv[i];
    append(dir_file("calls"), record + "\n");

    if (argc == 2 && std::string(argv[1]) == "--help") {
        if (std::ifstream(dir_file(name + ".help_hang"))) std::this_thread::sleep_for(std::chrono::minutes(1));
        std::string code = read_file(dir_file(name + ".help_exit"));
        return code.empty() ? 0 : std::atoi(code.c_str());
    }

    std::string mode = first_word(read_file(dir_file(name + ".mode")));
    if (mode.empty()) mode = name == "piper" ? "samples" : "echo";
    const std::string last_arg = argc > 1 ? argv[argc - 1] : "";

    if (mode == "samples" || mode == "failing") {
        write_file(dir_file(name + ".stdin"), read_stdin());
        for (int i = 0; i < kSampleCount; ++i) std::cout.put(static_cast<char>(i % 251));
        std::cout.flush();
        return mode == "samples" ? 0 : 1;
    }
    if (mode == "stderr") {
        read_stdin();
        std::cerr << "Modell defekt: \xFF\n" << std::flush;
        return 1;
    }
    if (mode == "noread") return 0;
    if (mode == "slowread") {
        char buf[4096];
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(0, buf, sizeof buf)) > 0;) {
            total += static_cast<std::size_t>(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        write_file(dir_file(name + ".stdin_bytes"), std::to_string(total));
        for (int i = 0; i < kSampleCount; ++i) std::cout.put(static_cast<char>(i % 251));
        std::cout.flush();
        return 0;
    }
    if (mode == "flood") {
        static char block[65536] = {};
        while (::write(1, block, sizeof block) > 0) {}
        return 3;
    }
    if (mode == "slow" || mode == "echo") {
        if (mode == "slow") std::this_thread::sleep_for(std::chrono::seconds(1));
        std::cout << read_file(last_arg) << std::flush;
        return 0;
    }
    if (mode == "wavinfo") {
        std::string wav = read_file(last_arg);
        std::cout << wav.substr(0, 4) << " rate=" << little_endian(wav, 24, 4)
                  << " channels=" << little_endian(wav, 22, 2) << "\n";
        return 0;
    }
    if (mode == "fail") {
        std::cerr << "kaputt\n" << std::flush;
        return 3;
    }
    if (mode == "hang") {
        write_file(dir_file(name + ".pid"), std::to_string(getpid()));
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    std::cerr << "unknown mode " << mode << "\n";
    return 99;
}
