// Whole-line output for std::cout and std::cerr. Progress lines are written from the main thread,
// workers and reader threads at once, each as several `<<` pieces; without this, a line of one
// thread can land in the middle of another's. Each thread collects its text until a newline (or an
// explicit flush) and hands the whole line to the C stream in one call.
#pragma once

#include <cstdio>
#include <streambuf>

namespace velmora {

class LineAtomicBuf : public std::streambuf {
public:
    explicit LineAtomicBuf(std::FILE* out) : out_(out) {}

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void emit_pending();
    std::FILE* out_;
};

// Points std::cout and std::cerr at line-atomic buffers over stdout and stderr (once per process).
void install_line_atomic_streams();

}  // namespace velmora
