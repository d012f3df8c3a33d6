// Checkpoints of files their tool rewrites while they are read or wrote before the read, of files
// that are no text and of big files: a reject never writes back less than the file held, nor the
// tool's own text, a change without a checkpoint says why it cannot be undone, and the page gets no
// more of a file than its diff view shows.
#include "bridge/file_snapshot.hpp"
#include "bridge_fixture.hpp"
#include "db/checkpoint_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <iostream>

using namespace bridge_test;
using namespace velmora::bridge;

namespace {

void feed(BridgeWorld& w, const std::string& line) { process_bridge_line(*w.app, *w.state, line); }

std::string event_line(const std::string& name, const Json& payload) {
    return Json{{"type", "event"}, {"event", name}, {"payload", payload}}.dump();
}

Json cp_payload(const fs::path& file, const std::string& tool_id) {
    return Json{{"filePath", file.string()}, {"toolId", tool_id}, {"tool", "Write"}};
}

// A text of exactly `size` bytes: lines of one letter.
std::string version_text(char letter, std::size_t size) {
    std::string line(63, letter);
    line += '\n';
    std::string text;
    text.reserve(size);
    while (text.size() + line.size() <= size) text += line;
    text.append(size - text.size(), letter);
    return text;
}

// Rewrites the file as a tool does (truncate, then write in pieces), alternating two versions of
// the same size, until stopped.
class Rewriter {
public:
    Rewriter(fs::path file, std::string a, std::string b)
        : file_(std::move(file)), a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
    ~Rewriter() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Waits until the writer has rewritten the file at least `n` times.
    bool wait_rounds(int n) {
        for (auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
            if (rounds_ >= n) return true;
            std::this_thread::yield();
        }
        return false;
    }

private:
    void run() {
        for (int round = 0; !stop_; ++round) {
            const std::string& text = round % 2 ? b_ : a_;
            int fd = ::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) return;
            for (std::size_t off = 0; off < text.size();) {
                ssize_t n = ::write(fd, text.data() + off, std::min<std::size_t>(64 * 1024, text.size() - off));
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            ::close(fd);
            ++rounds_;
        }
    }

    fs::path file_;
    std::string a_, b_;
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::thread thread_;
};

constexpr const char* kCannotUndo = "Änderung kann nicht rückgängig gemacht werden: ";

}  // namespace

// The tool rewrites the file while its checkpoint is taken: whatever happens, rejecting the change
// afterwards either writes back one complete earlier version or says that it cannot undo it.
TEST(TornCheckpointReads, ARewrittenFileIsNeverRestoredShort) {
    struct Case {
        const char* name;
        std::size_t size;
        int trials;
    };
    const Case cases[] = {{"1 MiB", std::size_t{1} << 20, 12}, {"8 MiB", std::size_t{8} << 20, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeWorld w;
        w.open_turn();
        w.set_setting("active_session_id", "s1");
        const std::string a = version_text('a', c.size);
        const std::string b = version_text('b', c.size);
        int restored = 0;
        int refused = 0;
        for (int t = 0; t < c.trials; ++t) {
            fs::path file = w.dir / ("datei-" + std::to_string(t) + ".txt");
            write_file(file, a);
            const std::string tool_id = "torn-" + std::to_string(t);
            {
                Rewriter writer(file, a, b);
                ASSERT_TRUE(writer.wait_rounds(1));
                feed(w, event_line("checkpoint-before", cp_payload(file, tool_id)));
            }
            write_file(file, "nach der Änderung\n");
            feed(w, event_line("checkpoint-after", cp_payload(file, tool_id)));
            auto reply = velmora::dbcmd::reject_change(*w.db, tool_id);
            if (reply) {
                std::string back = read_file(file);
                EXPECT_EQ(back.size(), c.size) << "trial " << t;
                EXPECT_TRUE(back == a || back == b) << "trial " << t;
                ++restored;
            } else {
                const std::string& why = reply.error();
                EXPECT_TRUE(
                    why == kCannotUndo + file.string() + " änderte sich, während der Checkpoint gelesen wurde" ||
                    why == kCannotUndo + file.string() + " war schon geändert, als der Checkpoint gelesen wurde")
                    << why;
                EXPECT_EQ(read_file(file), "nach der Änderung\n");
                ++refused;
            }
        }
        EXPECT_EQ(restored + refused, c.trials);
        EXPECT_EQ(w.log.count("⚠️ Checkpoint übersprungen: "), static_cast<std::size_t>(refused));
        EXPECT_EQ(w.sink.named("checkpoint-unavailable").size(), static_cast<std::size_t>(refused));
    }
}

// A file at rest is read whole; one modified or changed at or after the announcement is not read
// at all (its tool may have written it already), whatever it holds.
TEST(TornCheckpointReads, AFileAtRestIsReadWholeAndATouchedOneNotAtAll) {
    BridgeWorld w(false);
    fs::path file = w.dir / "ruhig.txt";
    const std::string text = version_text('r', 300 * 1024);
    write_file(file, text);
    wait_until_at_rest(file);
    timespec announced{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &announced);
    auto read = read_file_snapshot(file.string(), announced);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), text);

    // The same text, but its times (a rewrite with equal bytes, a chmod) are not older than the
    // announcement.
    struct Case {
        const char* name;
        std::function<void()> touch;
    };
    const Case cases[] = {
        {"rewritten", [&] { write_file(file, text); }},
        {"inode changed", [&] { ::chmod(file.c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wait_until_at_rest(file);
        ::clock_gettime(CLOCK_REALTIME_COARSE, &announced);
        c.touch();
        auto touched = read_file_snapshot(file.string(), announced);
        ASSERT_TRUE(std::holds_alternative<SnapshotFailure>(touched));
        EXPECT_EQ(std::get<SnapshotFailure>(touched).kind, SnapshotFailure::Kind::already_changed);
        EXPECT_EQ(std::get<SnapshotFailure>(touched).reason, "war schon geändert, als der Checkpoint gelesen wurde");
    }
}

// The daemon announces a change and its tool writes the file at once, before or while the
// announcement is read: the checkpoint either holds the file's text from before, or there is none
// and the change says it cannot be undone. Rejecting never "restores" the tool's own bytes.
TEST(TornCheckpointReads, AnnounceAndWriteAtOnceNeverCheckpointsTheToolsText) {
    struct Case {
        const char* name;
        std::size_t size;
        int trials;
    };
    const Case cases[] = {{"1 KB", 1024, 12}, {"1 MB", std::size_t{1} << 20, 8}};
    BridgeWorld w;
    w.set_setting("active_session_id", "s1");
    ASSERT_TRUE(ensure_bridge(*w.app).ok());
    ASSERT_TRUE(w.sink.wait_for("bridge-ready"));
    w.open_turn();
    const std::string agent = "von der KI neu";  // 14 bytes, as the tool writes them
    int done = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = version_text('o', c.size);
        int restored = 0;
        int refused = 0;
        for (int t = 0; t < c.trials; ++t) {
            fs::path file =
                w.dir / (std::string("sofort-") + std::to_string(c.size) + "-" + std::to_string(t) + ".txt");
            write_file(file, original);
            wait_until_at_rest(file);
            const std::string tool_id = "sofort-" + std::to_string(c.size) + "-" + std::to_string(t);
            ASSERT_EQ(w.control({{"op", "checkpoint"},
                                 {"path", file.string()},
                                 {"content", agent},
                                 {"toolId", tool_id},
                                 {"tool", "Write"},
                                 {"waitMs", 0}}),
                      "ok");
            // A line after the edit: once it is handled, so are both checkpoint events.
            ASSERT_EQ(w.control({{"op", "emit"}, {"line", event_line("text", Json{{"text", "nach " + tool_id}})}}),
                      "ok");
            ASSERT_TRUE(w.sink.wait_for("claude-text", static_cast<std::size_t>(++done))) << w.log.dump();
            ASSERT_EQ(read_file(file), agent);

            auto reply = velmora::dbcmd::reject_change(*w.db, tool_id);
            if (reply) {
                const std::string back = read_file(file);
                EXPECT_TRUE(back == original) << "trial " << t << ": " << back.size() << " Bytes zurück\n"
                                              << w.log.dump();
                ++restored;
            } else {
                const std::string& why = reply.error();
                EXPECT_TRUE(why ==
                                kCannotUndo + file.string() + " war schon geändert, als der Checkpoint gelesen wurde" ||
                            why == kCannotUndo + file.string() + " änderte sich, während der Checkpoint gelesen wurde")
                    << "trial " << t << ": " << why;
                EXPECT_TRUE(read_file(file) == agent);
                ++refused;
            }
        }
        std::cout << c.name << ": " << restored << " zurückgesetzt, " << refused << " ohne Checkpoint\n";
        EXPECT_EQ(restored + refused, c.trials);
        EXPECT_GE(w.sink.named("checkpoint-unavailable").size(), static_cast<std::size_t>(refused));
    }
}

// A file that is no text gets no checkpoint; rejecting or rewinding its change says why, in
// German, and leaves the file alone.
TEST(CheckpointGaps, NonTextFileChangeCannotBeUndoneAndSaysWhy) {
    BridgeWorld w;
    w.open_turn();
    w.set_setting("active_session_id", "s1");
    fs::path binary = w.dir / "bild.bin";
    const std::string png("\x89PNG\r\n\x1a\n\xff\xfe", 10);
    write_file(binary, png);
    wait_until_at_rest(binary);
    feed(w, event_line("checkpoint-before", cp_payload(binary, "t-bin")));
    write_file(binary, "neu");
    feed(w, event_line("checkpoint-after", cp_payload(binary, "t-bin")));

    const std::string why = kCannotUndo + binary.string() + " ist keine Textdatei (kein gültiges UTF-8)";
    auto rejected = velmora::dbcmd::reject_change(*w.db, "t-bin");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), why);
    auto rewound = velmora::dbcmd::rewind_to_checkpoint(*w.db, "s1", "t-bin");
    ASSERT_FALSE(rewound);
    EXPECT_EQ(rewound.error(), why);
    EXPECT_EQ(read_file(binary), "neu");
    EXPECT_TRUE(w.sink.named("file-change").empty());
    auto unavailable = w.sink.named("checkpoint-unavailable");
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(unavailable[0].payload, (Json{{"filePath", binary.string()}, {"reason", why}, {"toolId", "t-bin"}}));

    // A later checkpoint for the same id (the file is text now) replaces the gap.
    write_file(binary, "text\n");
    wait_until_at_rest(binary);
    feed(w, event_line("checkpoint-before", cp_payload(binary, "t-bin")));
    write_file(binary, "anders\n");
    feed(w, event_line("checkpoint-after", cp_payload(binary, "t-bin")));
    auto again = velmora::dbcmd::reject_change(*w.db, "t-bin");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(binary), "text\n");
}

// Big files: above the checkpoint limit nothing is read or stored and the change cannot be undone;
// a change bigger than the diff view reaches the page as its sizes only, its checkpoint still whole.
TEST(CheckpointGaps, BigFilesAreBoundedForTheStoreAndThePage) {
    BridgeWorld w;
    w.open_turn();
    w.set_setting("active_session_id", "s1");
    auto sparse = [](const fs::path& p, std::size_t size) {
        write_file(p, "");
        fs::resize_file(p, size);  // zero bytes: valid UTF-8, no disk used
    };

    // 200 MiB before the change: no checkpoint, the reason names both sizes.
    fs::path huge = w.dir / "riesig.log";
    sparse(huge, std::size_t{200} << 20);
    wait_until_at_rest(huge);
    feed(w, event_line("checkpoint-before", cp_payload(huge, "t-huge")));
    auto rejected = velmora::dbcmd::reject_change(*w.db, "t-huge");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(),
              kCannotUndo + huge.string() + " ist zu groß für einen Checkpoint (200,0 MiB, höchstens 16,0 MiB)");
    EXPECT_EQ(fs::file_size(huge), std::size_t{200} << 20);

    // Small before, 200 MiB after: the page gets the sizes, the checkpoint is completed without
    // keeping the new content, and rejecting restores the small file.
    fs::path grows = w.dir / "waechst.txt";
    write_file(grows, "klein\n");
    wait_until_at_rest(grows);
    feed(w, event_line("checkpoint-before", cp_payload(grows, "t-grows")));
    sparse(grows, std::size_t{200} << 20);
    feed(w, event_line("checkpoint-after", cp_payload(grows, "t-grows")));

    // Above the diff view's size but within a checkpoint's: sizes to the page, whole in the store.
    fs::path mid = w.dir / "mittel.txt";
    const std::string mid_before = version_text('m', 600 * 1024);
    write_file(mid, mid_before);
    wait_until_at_rest(mid);
    feed(w, event_line("checkpoint-before", cp_payload(mid, "t-mid")));
    write_file(mid, mid_before + "eine Zeile mehr\n");
    feed(w, event_line("checkpoint-after", cp_payload(mid, "t-mid")));

    auto changes = w.sink.named("file-change");
    ASSERT_EQ(changes.size(), 2u);
    struct Expect {
        fs::path path;
        std::size_t before, after;
    };
    const Expect expected[] = {{grows, 6, std::size_t{200} << 20}, {mid, mid_before.size(), mid_before.size() + 16}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].path.string());
        const Json& p = changes[i].payload;
        EXPECT_EQ(p["filePath"], expected[i].path.string());
        EXPECT_EQ(p["contentBefore"], "");
        EXPECT_EQ(p["contentAfter"], "");
        EXPECT_EQ(p["tooLarge"], true);
        EXPECT_EQ(p["sizeBefore"], expected[i].before);
        EXPECT_EQ(p["sizeAfter"], expected[i].after);
        EXPECT_LT(p.dump().size(), 1024u);
    }
    {
        auto g = w.db->lock();
        auto grown = velmora::store::get_checkpoint(g.value().get(), "t-grows");
        ASSERT_TRUE(grown.ok() && grown.value());
        EXPECT_EQ(grown.value()->status, "completed");
        EXPECT_FALSE(grown.value()->content_after);
        auto kept = velmora::store::get_checkpoint(g.value().get(), "t-mid");
        ASSERT_TRUE(kept.ok() && kept.value());
        EXPECT_EQ(kept.value()->content_before, mid_before);
        EXPECT_EQ(kept.value()->content_after, mid_before + "eine Zeile mehr\n");
    }
    // The 200 MiB version was never kept: whether the file still holds it cannot be checked, so
    // restoring needs the user's yes.
    auto unconfirmed = velmora::dbcmd::reject_change(*w.db, "t-grows");
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error().rfind(std::string(velmora::dbcmd::kConfirmOverwrite) + grows.string(), 0), 0u)
        << unconfirmed.error();
    EXPECT_EQ(fs::file_size(grows), std::size_t{200} << 20);
    auto back = velmora::dbcmd::reject_change(*w.db, "t-grows", true);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(read_file(grows), "klein\n");

    // The tool call itself: a text of its input bigger than the diff view reaches the page as its
    // size; small ones come as the daemon sent them.
    const std::string written = version_text('w', 600 * 1024);
    feed(w, event_line("tool-start", Json{{"id", "t-write"},
                                          {"tool", "Write"},
                                          {"input", {{"file_path", mid.string()}, {"content", written}}}}));
    feed(w,
         event_line("tool-start",
                    Json{{"id", "t-edit"}, {"tool", "Edit"}, {"input", {{"old_string", "a"}, {"new_string", "b"}}}}));
    auto starts = w.sink.named("tool-start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].payload, (Json{{"id", "t-write"},
                                       {"tool", "Write"},
                                       {"input", {{"file_path", mid.string()}, {"content", ""}}},
                                       {"inputOmitted", {{"content", written.size()}}}}));
    EXPECT_EQ(starts[1].payload,
              (Json{{"id", "t-edit"}, {"tool", "Edit"}, {"input", {{"old_string", "a"}, {"new_string", "b"}}}}));

    EXPECT_EQ(byte_size_text(512), "512 Bytes");
    EXPECT_EQ(byte_size_text(3879731), "3,7 MiB");
}
