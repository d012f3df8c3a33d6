// LineSplitter: cuts a byte stream (a pipe, a socket) into lines, however the reads split it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Cuts a byte stream into lines at "\n", removing it and one "\r" directly before it. Lines have no
// length limit; bytes are copied once into the buffer and scanned once, however the stream is split.
class LineSplitter {
public:
    // Appends a chunk and hands every completed line to on_line(std::string_view), which returns
    // false to stop (the remaining bytes stay buffered). Returns false when stopped.
    template <class F>
    bool feed(std::string_view chunk, F&& on_line) {
        buf_.append(chunk.data(), chunk.size());
        return drain(on_line);
    }
    // End of stream: a last line without "\n" is delivered too (when it is not empty).
    template <class F>
    bool finish(F&& on_line) {
        if (!drain(on_line)) return false;
        if (start_ >= buf_.size()) return true;
        std::string last = buf_.substr(start_);
        buf_.clear();
        start_ = scanned_ = 0;
        return on_line(std::string_view(last));
    }
    std::size_t buffered() const { return buf_.size() - start_; }

private:
    template <class F>
    bool drain(F& on_line) {
        for (;;) {
            std::size_t from = scanned_ > start_ ? scanned_ : start_;
            std::size_t nl = buf_.find('\n', from);
            if (nl == std::string::npos) {
                scanned_ = buf_.size();
                compact();
                return true;
            }
            std::size_t end = nl;
            if (end > start_ && buf_[end - 1] == '\r') --end;
            std::string_view line(buf_.data() + start_, end - start_);
            start_ = nl + 1;
            scanned_ = start_;
            if (!on_line(line)) {
                compact();
                return false;
            }
        }
    }
    // Drops consumed bytes once they are at least half the buffer, so copying stays linear.
    void compact() {
        if (start_ == 0) return;
        if (start_ >= buf_.size()) {
            buf_.clear();
            start_ = scanned_ = 0;
        } else if (start_ * 2 >= buf_.size()) {
            buf_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }
    }

    std::string buf_;
    std::size_t start_ = 0;    // first byte of the line being collected
    std::size_t scanned_ = 0;  // bytes already searched for "\n"
};

}  // namespace velmora
