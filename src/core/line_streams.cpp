// Per-thread line collection for the standard streams.
#include "core/line_streams.hpp"

#include <iostream>
#include <string>
#include <unordered_map>

namespace velmora {

namespace {

// The unfinished line of this thread, per target buffer.
std::string& pending_for(const LineAtomicBuf* buf) {
    thread_local std::unordered_map<const LineAtomicBuf*, std::string> pending;
    return pending[buf];
}

}  // namespace

void LineAtomicBuf::emit_pending() {
    std::string& line = pending_for(this);
    if (line.empty()) return;
    // One stdio call per line: the stream's own lock keeps it whole.
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    line.clear();
}

LineAtomicBuf::int_type LineAtomicBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    pending_for(this).push_back(c);
    if (c == '\n') emit_pending();
    return ch;
}

std::streamsize LineAtomicBuf::xsputn(const char* s, std::streamsize n) {
    std::string& line = pending_for(this);
    line.append(s, static_cast<std::size_t>(n));
    if (line.find('\n') != std::string::npos) {
        // Everything up to the last newline goes out; a trailing partial line waits for its end.
        const std::size_t cut = line.rfind('\n') + 1;
        std::string rest = line.substr(cut);
        line.resize(cut);
        emit_pending();
        pending_for(this) = std::move(rest);
    }
    return n;
}

int LineAtomicBuf::sync() {
    emit_pending();
    return 0;
}

void install_line_atomic_streams() {
    static LineAtomicBuf out_buf(stdout);
    static LineAtomicBuf err_buf(stderr);
    std::cout.rdbuf(&out_buf);
    std::cerr.rdbuf(&err_buf);
}

}  // namespace velmora
