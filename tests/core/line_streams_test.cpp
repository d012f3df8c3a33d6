// Lines written in pieces from several threads at once arrive whole.
#include "core/line_streams.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Several threads write lines in pieces through one shared LineAtomicBuf into a temporary file,
// which is then read back and compared with the full set of expected lines. A piece of one thread
// inside another's line would give a line that is not in the set.
TEST(LineAtomicBufTest, ConcurrentPiecewiseLinesNeverInterleave) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    constexpr int kThreads = 6, kLines = 400;
    {
        LineAtomicBuf buf(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&buf, t] {
                // Each thread has its own ostream, since the formatting state of a stream must not
                // be shared without a lock; only `buf` is shared.
                std::ostream out(&buf);
                for (int i = 0; i < kLines; ++i)
                    out << "⚠️ Thread " << t << ": "
                        << "Zeile " << i << std::endl;
                out << "Ende " << t << '\n';
            });
        for (auto& th : threads) th.join();
    }
    std::rewind(file);
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);

    // A set, because the order between threads is open. It holds 6 * (400 + 1) = 2406 lines.
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i)
            expected.insert("⚠️ Thread " + std::to_string(t) + ": Zeile " + std::to_string(i));
        expected.insert("Ende " + std::to_string(t));
    }
    std::istringstream lines(text);
    std::set<std::string> seen;
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) seen.insert(line);
    // The count catches a line written twice, which the set of seen lines would hide.
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(seen, expected);
}

TEST(LineAtomicBufTest, PartialLineWaitsForItsEndOrAnExplicitFlush) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    LineAtomicBuf buf(file);
    std::ostream out(&buf);
    out << "a\nb";
    // This empties the buffer of the C library only; the "b" held in `buf` is not touched by it.
    std::fflush(file);
    EXPECT_EQ(std::ftell(file), 2);  // "a\n" out, "b" still pending
    out << std::flush;
    EXPECT_EQ(std::ftell(file), 3);
    std::fclose(file);
}

}  // namespace
}  // namespace velmora
