// Stand-in for the programs the clipboard watcher and the desktop actions run, installed under
// their names (xclip, dolphin, notify-send, ...) in a test's own PATH directory. What it does is
// read from files in the directory named by CLIP_STAND_IN_DIR, and every run leaves a record there.
//
// As `xclip`: appends a line to `runs`; when `hang` exists, writes its pid to `hang_pid` and sleeps;
// when `fail` exists, exits 1; otherwise prints the bytes of `text` (when present).
// As any other name: appends "name<TAB>pid<TAB>arg1<TAB>arg2...\n" to `calls`; sleeps when
// `hang_<name>` exists; else prints "out:name"
// on stdout (the bytes of `stdout_name` instead when that file exists) and "err:name" on stderr,
// and exits with the number in `exit_code` (0 when absent).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <chrono>

namespace {

std::string dir_file(const char* name) {
    const char* dir = std::getenv("CLIP_STAND_IN_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

bool exists(const char* name) { return access(dir_file(name).c_str(), F_OK) == 0; }

std::string read_all(const char* name) {
    std::ifstream in(dir_file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One write with O_APPEND, so concurrent runs never interleave within a record.
void append(const char* name, const std::string& record) {
    int fd = open(dir_file(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, record.data(), record.size());
    close(fd);
}

int act_as_xclip() {
    append("runs", "run\n");
    if (exists("hang")) {
        append("hang_pid", std::to_string(getpid()) + "\n");
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    // The text is read before the failure marker is looked at: a test writes the marker first and
    // the text second, so a run that sees the new text always sees the marker too.
    std::string text = read_all("text");
    if (exists("fail")) return 1;
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

int act_as_program(const std::string& name, int argc, char** argv) {
    std::string record = name + "\t" + std::to_string(getpid());
    for (int i = 1; i < argc; ++i) record += std::string("\t") + argv[i];
    append("calls", record + "\n");
    if (exists(("hang_" + name).c_str())) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    std::string canned = "stdout_" + name;
    if (exists(canned.c_str())) std::cout << read_all(canned.c_str()) << std::flush;
    else std::cout << "out:" << name << std::flush;
    std::cerr << "err:" << name << std::flush;
    std::string code = read_all("exit_code");
    return code.empty() ? 0 : std::atoi(code.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = argv[0];
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    return name == "xclip" ? act_as_xclip() : act_as_program(name, argc, argv);
}
