// The line splitter: the same lines however a stream is cut into reads, and a stop that keeps the
// rest of the stream buffered.
#include "core/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

// Feeds the stream in pieces of at most `chunk` bytes and collects the lines; the final call to
// finish hands out a last line that has no line end. `chunk` must be above zero, or the loop would
// not advance.
std::vector<std::string> split_all(const std::string& stream, std::size_t chunk) {
    LineSplitter s;
    std::vector<std::string> lines;
    auto take = [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    };
    for (std::size_t i = 0; i < stream.size(); i += chunk) s.feed(std::string_view(stream).substr(i, chunk), take);
    s.finish(take);
    return lines;
}

TEST(LineSplitter, SameLinesHoweverTheStreamIsCut) {
    std::string longline(100000, 'L');
    // Only one "\r" directly before "\n" belongs to the line end: "\r\r\n" yields "\r", and a "\r"
    // inside a line or at the end of the stream stays.
    std::string stream = "eins\r\nzwei\n\n\r\r\ndrei\r" + longline + "\nletzte ohne Ende\r";
    std::vector<std::string> expected = {"eins", "zwei", "", "\r", "drei\r" + longline, "letzte ohne Ende\r"};
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 8192u, 1000000u}) EXPECT_EQ(split_all(stream, chunk), expected) << chunk;
    EXPECT_TRUE(split_all("", 5).empty());
    EXPECT_EQ(split_all("a\n", 5), std::vector<std::string>{"a"});
}

TEST(LineSplitter, StopKeepsTheRestBuffered) {
    LineSplitter s;
    std::vector<std::string> got;
    // Returning false for "a" ends the feed at once. The three bytes left are "b", the newline and
    // "c".
    bool more = s.feed("a\nb\nc", [&](std::string_view l) {
        got.emplace_back(l);
        return l != "a";
    });
    EXPECT_FALSE(more);
    EXPECT_EQ(got, std::vector<std::string>{"a"});
    EXPECT_EQ(s.buffered(), 3u);
}

}  // namespace
}  // namespace velmora
