// The synchronous checkpoint commands: accept, reject with the file restored, list and rewind.
#include "cmd_fixture.hpp"

#include "db/file_restore.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

namespace velmora::testing {
namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class CheckpointTest : public CmdTest {
protected:
    // A checkpoint with an explicit created_at so the order is fixed; `after` is the agent's version
    // of the change (none: the change never reported its end).
    void checkpoint(const std::string& tool, const std::string& path, const std::string& before,
                    const std::string& status, const std::string& created, const std::string& session = "s1",
                    const std::optional<std::string>& after = std::nullopt) {
        ASSERT_TRUE(
            with([&](auto& c) { return store::create_checkpoint(c, tool, session, "Edit", path, before); }).ok());
        if (after) ASSERT_TRUE(with([&](auto& c) { return store::complete_checkpoint(c, tool, *after); }).ok());
        exec("UPDATE checkpoints SET status = '" + status + "', created_at = '" + created + "' WHERE tool_id = '" +
             tool + "'");
    }
    std::string status_of(const std::string& tool) {
        auto cp = with([&](auto& c) { return store::get_checkpoint(c, tool); });
        return cp.ok() && cp->has_value() ? (*cp)->status : "?";
    }
    std::filesystem::path file(const std::string& name) { return dir.path() / name; }
};

TEST_F(CheckpointTest, AcceptAndListSummaries) {
    checkpoint("t1", "/a", "x", "pending", "2026-04-27 10:00:00");
    checkpoint("t2", "/b", "y", "pending", "2026-04-27 10:00:01");
    ASSERT_TRUE(with([](auto& c) { return store::complete_checkpoint(c, "t2", "after"); }).ok());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ok("accept_change", &cmd_accept_change, {{"toolId", "t1"}}), "akzeptiert");
    EXPECT_EQ(ok("accept_change", &cmd_accept_change, {{"toolId", "nope"}}), "akzeptiert");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "✅ Aenderung akzeptiert: t1\n✅ Aenderung akzeptiert: nope\n");
    EXPECT_EQ(status_of("t1"), "accepted");

    auto reply = run("list_checkpoints", &cmd_list_checkpoints, {{"sessionId", "s1"}});
    EXPECT_EQ(
        reply.text(),
        R"([{"tool_id":"t2","tool_name":"Edit","file_path":"/b","status":"completed","created_at":"2026-04-27 10:00:01","has_diff":true},)"
        R"({"tool_id":"t1","tool_name":"Edit","file_path":"/a","status":"accepted","created_at":"2026-04-27 10:00:00","has_diff":false}])");
    EXPECT_EQ(ok("list_checkpoints", &cmd_list_checkpoints, {{"sessionId", "other"}}), Json::array());
    // At most the newest 100.
    for (int i = 0; i < 105; ++i)
        checkpoint("many" + std::to_string(i), "/m", "", "pending", "2026-05-01 00:00:00", "s2");
    EXPECT_EQ(ok("list_checkpoints", &cmd_list_checkpoints, {{"sessionId", "s2"}}).size(), 100u);
}

TEST_F(CheckpointTest, RejectRestoresTheOldContentWhateverTheStatus) {
    const auto f = file("code.txt");
    write_file(f, "agent's version");
    ::chmod(f.c_str(), 0640);
    checkpoint("t1", f.string(), "original\nÜmlaut\n", "accepted", "2026-04-27 10:00:00", "s1", "agent's version");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ok("reject_change", &cmd_reject_change, {{"toolId", "t1"}}), "Datei zurueckgesetzt: " + f.string());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "↩️ Aenderung abgelehnt + zurueckgesetzt: " + f.string() + " (t1)\n");
    EXPECT_EQ(read_file(f), "original\nÜmlaut\n");
    EXPECT_EQ(status_of("t1"), "rejected");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the target keeps its mode
    // Rejected again after the file was edited: written back once more when the user confirms.
    write_file(f, "changed again");
    EXPECT_EQ(err("reject_change", &cmd_reject_change, {{"toolId", "t1"}}),
              "Bestätigung nötig: " + f.string() +
                  " wurde nach der Änderung weiter bearbeitet; Zurücksetzen verwirft, was die Datei jetzt enthält");
    EXPECT_EQ(ok("reject_change", &cmd_reject_change, {{"toolId", "t1"}, {"overwriteLaterEdits", true}}),
              "Datei zurueckgesetzt: " + f.string());
    EXPECT_EQ(read_file(f), "original\nÜmlaut\n");

    // Empty content: the file was missing before the change; it is restored as an empty file.
    const auto created = file("new.txt");
    checkpoint("t2", created.string(), "", "completed", "2026-04-27 10:00:01");
    ok("reject_change", &cmd_reject_change, {{"toolId", "t2"}});
    EXPECT_TRUE(std::filesystem::exists(created));
    EXPECT_EQ(read_file(created), "");
    // No temporary files are left beside the targets.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0);
}

TEST_F(CheckpointTest, RejectErrorsKeepTheStatus) {
    checkpoint("gone", (dir.path() / "missing-dir" / "f.txt").string(), "x", "completed", "2026-04-27 10:00:00");
    checkpoint("rel", "src/main.cpp", "x", "completed", "2026-04-27 10:00:01");
    struct Case {
        const char* tool;
        std::string expected;
    };
    const Case cases[] = {
        {"nope", "Checkpoint nicht gefunden: nope"},
        {"gone", "Datei wiederherstellen fehlgeschlagen: " + (dir.path() / "missing-dir" / "f.txt").string() +
                     ": Datei oder Ordner existiert nicht (os error 2)"},
        {"rel", "Datei wiederherstellen fehlgeschlagen: Pfad ist nicht absolut: src/main.cpp"},
    };
    for (const auto& c : cases) EXPECT_EQ(err("reject_change", &cmd_reject_change, {{"toolId", c.tool}}), c.expected);
    EXPECT_EQ(status_of("gone"), "completed");
    EXPECT_EQ(status_of("rel"), "completed");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing-dir"));
    EXPECT_FALSE(std::filesystem::exists("src/main.cpp"));

    // A checkpoint row the mapper refuses (NULL where text is required) is a load failure.
    exec("PRAGMA ignore_check_constraints = 1");
    exec("CREATE TABLE cp2 AS SELECT * FROM checkpoints");
    exec("DROP TABLE checkpoints");
    exec(
        "CREATE TABLE checkpoints (tool_id TEXT PRIMARY KEY, session_id TEXT, tool_name TEXT, file_path TEXT, "
        "content_before TEXT, content_after TEXT, status TEXT, created_at TEXT)");
    exec("INSERT INTO checkpoints VALUES ('null', 's1', 'Edit', NULL, 'x', NULL, 'pending', 'c')");
    EXPECT_EQ(err("reject_change", &cmd_reject_change, {{"toolId", "null"}}),
              "Checkpoint laden fehlgeschlagen: Invalid column type Null at index: 3, name: file_path");
    EXPECT_EQ(err("list_checkpoints", &cmd_list_checkpoints, {{"sessionId", "s1"}}),
              "Checkpoints laden fehlgeschlagen: Invalid column type Null at index: 3, name: file_path");
}

TEST_F(CheckpointTest, RestoreThroughASymlinkChangesTheRealFile) {
    const auto real = file("real.txt");
    const auto link = file("link.txt");
    write_file(real, "new");
    ::chmod(real.c_str(), 0600);
    std::filesystem::create_symlink(real, link);
    checkpoint("t1", link.string(), "old", "completed", "2026-04-27 10:00:00", "s1", "new");
    ok("reject_change", &cmd_reject_change, {{"toolId", "t1"}});
    EXPECT_TRUE(std::filesystem::is_symlink(link));  // the link stays a link
    EXPECT_EQ(read_file(real), "old");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Runs restore_file in a child as an unprivileged user (root ignores permissions); the child's
// exit status is 0 on success, 1 on failure.
int restore_as_nobody(const std::filesystem::path& f, const std::string& content) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        ::_exit(restore_file(f.string(), content).ok() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileRestore, PermissionsDecideAsForAPlainWrite) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    struct Case {
        const char* name;
        mode_t dir_mode, file_mode;
        int exit_status;
        const char* content_after;
    };
    const Case cases[] = {
        // The directory takes no temp file: written in place.
        {"ro-dir", 0555, 0666, 0, "old"},
        // A read-only file stays refused, even though the directory would allow a replace.
        {"ro-file", 0777, 0444, 1, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = dir.path() / c.name;
        std::filesystem::create_directory(d);
        const auto f = d / "f.txt";
        write_file(f, "new");
        ::chmod(f.c_str(), c.file_mode);
        ::chmod(d.c_str(), c.dir_mode);
        EXPECT_EQ(restore_as_nobody(f, "old"), c.exit_status);
        ::chmod(d.c_str(), 0755);
        EXPECT_EQ(read_file(f), c.content_after);
    }
}

TEST_F(CheckpointTest, RewindRestoresFromTheTargetToTheOldest) {
    const auto a = file("a.txt");
    const auto b = file("b.txt");
    write_file(a, "a3");
    write_file(b, "b2");
    // Newest first: c5 (a, pending), c4 (b, accepted), c3 (a, completed), c2 (b, completed), c1 (a, pending)
    checkpoint("c1", a.string(), "a0", "pending", "2026-04-27 10:00:01");
    checkpoint("c2", b.string(), "b0", "completed", "2026-04-27 10:00:02", "s1", "b2");
    checkpoint("c3", a.string(), "a1", "completed", "2026-04-27 10:00:03", "s1", "a3");
    checkpoint("c4", b.string(), "b1", "accepted", "2026-04-27 10:00:04");
    checkpoint("c5", a.string(), "a2", "pending", "2026-04-27 10:00:05");
    checkpoint("c6", (dir.path() / "nodir" / "x").string(), "", "pending", "2026-04-27 10:00:00");

    const std::string nodir = (dir.path() / "nodir" / "x").string();
    ::testing::internal::CaptureStdout();
    // One file could not be restored: the reply says which and why, and which were.
    EXPECT_EQ(err("rewind_to_checkpoint", &cmd_rewind_to_checkpoint, {{"sessionId", "s1"}, {"toolId", "c3"}}),
              "Zurücksetzen unvollständig, nicht wiederhergestellt: " + nodir +
                  ": Datei oder Ordner existiert nicht (os error 2). Zurückgesetzt: " + a.string() + ", " + b.string() +
                  ", " + a.string());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(a), "a0");  // the oldest walked change wins
    EXPECT_EQ(read_file(b), "b0");
    EXPECT_EQ(status_of("c5"), "pending");  // newer than the target: untouched
    EXPECT_EQ(status_of("c4"), "accepted");
    EXPECT_EQ(status_of("c3"), "rejected");
    EXPECT_EQ(status_of("c2"), "rejected");
    EXPECT_EQ(status_of("c1"), "rejected");
    EXPECT_EQ(status_of("c6"), "pending");  // failed write: logged and skipped
    EXPECT_EQ(out, "↩️ Rewind: " + a.string() + "\n↩️ Rewind: " + b.string() +
                       "\n↩️ Rewind: " + a.string() + "\n⚠️ Rewind fehlgeschlagen fuer " + nodir +
                       ": Datei oder Ordner existiert nicht (os error 2)\n↩️ Rewind abgeschlossen: 3 Dateien "
                       "zurueckgesetzt\n");

    // Oldest target whose status is no longer restorable: nothing restored, count 0, and the file
    // that failed is named again.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(err("rewind_to_checkpoint", &cmd_rewind_to_checkpoint, {{"sessionId", "s1"}, {"toolId", "c1"}}),
              "Zurücksetzen unvollständig, nicht wiederhergestellt: " + nodir +
                  ": Datei oder Ordner existiert nicht (os error 2)");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "⚠️ Rewind fehlgeschlagen fuer " + nodir +
                                                            ": Datei oder Ordner existiert nicht (os error 2)\n"
                                                            "↩️ Rewind abgeschlossen: 0 Dateien zurueckgesetzt\n");

    // Unknown, or another session's: nothing written.
    write_file(a, "untouched");
    EXPECT_EQ(err("rewind_to_checkpoint", &cmd_rewind_to_checkpoint, {{"sessionId", "s1"}, {"toolId", "zz"}}),
              "Checkpoint nicht gefunden: zz");
    EXPECT_EQ(err("rewind_to_checkpoint", &cmd_rewind_to_checkpoint, {{"sessionId", "s9"}, {"toolId", "c5"}}),
              "Checkpoint nicht gefunden: c5");
    EXPECT_EQ(read_file(a), "untouched");

    // A relative path is refused with its own warning and skipped. c5 never reported its end, so
    // what a.txt holds cannot be checked: that needs the user's yes first.
    checkpoint("c7", "rel.txt", "r", "pending", "2026-04-27 10:00:07");
    EXPECT_EQ(err("rewind_to_checkpoint", &cmd_rewind_to_checkpoint, {{"sessionId", "s1"}, {"toolId", "c7"}}),
              "Bestätigung nötig: " + a.string() +
                  " lässt sich nicht mit der Fassung der Änderung vergleichen; Zurücksetzen verwirft, was "
                  "diese Dateien jetzt enthalten");
    EXPECT_EQ(read_file(a), "untouched");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(err("rewind_to_checkpoint", &cmd_rewind_to_checkpoint,
                  {{"sessionId", "s1"}, {"toolId", "c7"}, {"overwriteLaterEdits", true}}),
              "Zurücksetzen unvollständig, nicht wiederhergestellt: rel.txt: Pfad ist nicht absolut; " + nodir +
                  ": Datei oder Ordner existiert nicht (os error 2). Zurückgesetzt: " + a.string());
    const std::string out2 = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out2.rfind("⚠️ Rewind fehlgeschlagen fuer rel.txt: Pfad ist nicht absolut\n", 0), 0u) << out2;
    EXPECT_EQ(read_file(a), "a2");
    EXPECT_FALSE(std::filesystem::exists("rel.txt"));
}

class SpecialTargetTest : public CheckpointTest {
protected:
    void SetUp() override {
        CheckpointTest::SetUp();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    // Runs a command on another thread and waits at most five seconds for its reply. A command that
    // hangs on the FIFO fails the test and is then let go by opening the FIFO's other end.
    Reply bounded(std::string_view name, Handler handler, const Json& args) {
        auto reply = std::async(std::launch::async, [=, this] { return run(name, handler, args); });
        if (reply.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << name << " is still waiting on the FIFO";
            int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            reply.wait();
            ::close(reader);
        }
        return reply.get();
    }
    const std::filesystem::path fifo = file("pipe");
};

// Anything but a regular file at a restore target is refused at once, never waited on or written:
// a FIFO (with or without a reader), a device, a directory, and a path that a NUL byte would cut
// short to another file's name.
TEST_F(SpecialTargetTest, RejectRefusesEverythingButARegularFile) {
    const auto named = file("named.txt");
    write_file(named, "agent");
    std::filesystem::create_directory(file("dir"));
    struct Case {
        const char* name;
        std::string path;
        bool with_reader;
    };
    const Case cases[] = {
        {"fifo", fifo.string(), false},
        {"fifo with a reader", fifo.string(), true},
        {"device", "/dev/null", false},
        {"directory", file("dir").string(), false},
        {"NUL byte", named.string() + std::string("\0.orig", 6), false},
        {"relative path with a NUL byte", std::string("named.txt\0/x", 12), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checkpoint(c.name, c.path, "old", "completed", "2026-04-27 10:00:00");
        const int reader = c.with_reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const Reply reply = bounded("reject_change", &cmd_reject_change, {{"toolId", c.name}});
        char buf[8];
        const bool fifo_written = reader >= 0 && ::read(reader, buf, sizeof buf) > 0;
        if (reader >= 0) ::close(reader);
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(reply.text(), "Datei wiederherstellen fehlgeschlagen: " + c.path + ": Keine reguläre Datei");
        EXPECT_FALSE(fifo_written);
        EXPECT_EQ(status_of(c.name), "completed");
    }
    EXPECT_EQ(read_file(named), "agent");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(SpecialTargetTest, RewindReportsASpecialTargetAndGoesOn) {
    const auto a = file("a.txt");
    write_file(a, "agent");
    const std::string cut = a.string() + std::string("\0.orig", 6);
    checkpoint("c1", a.string(), "a0", "completed", "2026-04-27 10:00:01", "s1", "agent");
    checkpoint("c2", cut, "cut", "pending", "2026-04-27 10:00:02");
    checkpoint("c3", fifo.string(), "old", "pending", "2026-04-27 10:00:03");
    ::testing::internal::CaptureStdout();
    const Reply reply =
        bounded("rewind_to_checkpoint", &cmd_rewind_to_checkpoint, {{"sessionId", "s1"}, {"toolId", "c3"}});
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.text(), "Zurücksetzen unvollständig, nicht wiederhergestellt: " + fifo.string() +
                                ": Keine reguläre Datei; " + cut +
                                ": Keine reguläre Datei. Zurückgesetzt: " + a.string());
    EXPECT_EQ(out, "⚠️ Rewind fehlgeschlagen fuer " + fifo.string() +
                       ": Keine reguläre Datei\n"
                       "⚠️ Rewind fehlgeschlagen fuer " +
                       cut +
                       ": Keine reguläre Datei\n"
                       "↩️ Rewind: " +
                       a.string() +
                       "\n"
                       "↩️ Rewind abgeschlossen: 1 Dateien zurueckgesetzt\n");
    EXPECT_EQ(read_file(a), "a0");
    EXPECT_EQ(status_of("c3"), "pending");
    EXPECT_EQ(status_of("c2"), "pending");
    EXPECT_EQ(status_of("c1"), "rejected");
}

// Two names of one file: restoring through either leaves both showing the restored text.
TEST_F(CheckpointTest, AHardLinkedFileIsRestoredUnderEveryName) {
    const auto a = file("a.txt");
    const auto b = file("b.txt");
    write_file(a, "agent");
    std::filesystem::create_hard_link(a, b);
    checkpoint("t1", a.string(), "old", "completed", "2026-04-27 10:00:01", "s1", "agent");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ok("reject_change", &cmd_reject_change, {{"toolId", "t1"}}), "Datei zurueckgesetzt: " + a.string());
    EXPECT_EQ(read_file(a), "old");
    EXPECT_EQ(read_file(b), "old");

    write_file(a, "agent again, longer than before");
    checkpoint("t2", b.string(), "older", "completed", "2026-04-27 10:00:02", "s1", "agent again, longer than before");
    EXPECT_EQ(ok("rewind_to_checkpoint", &cmd_rewind_to_checkpoint, {{"sessionId", "s1"}, {"toolId", "t2"}}),
              Json::array({b.string()}));
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(a), "older");
    EXPECT_EQ(read_file(b), "older");
    EXPECT_EQ(std::filesystem::hard_link_count(a), 2u);
}

// Rejecting a change writes the old content over whatever the file holds: once the file no longer
// holds the agent's version, that happens only after the user said yes, and nothing is touched
// before.
TEST_F(CheckpointTest, AFileEditedAfterTheChangeIsOverwrittenOnlyWhenConfirmed) {
    struct Case {
        const char* name;
        std::optional<std::string> now;    // the file's content at the reject (none: removed)
        std::optional<std::string> after;  // the agent's stored version
        bool needs_yes;
    };
    const Case cases[] = {
        {"still the agent's version", "neu\n", "neu\n", false},
        {"edited by the user since", "neu\nvon Hand ergänzt\n", "neu\n", true},
        {"shortened since", "ne", "neu\n", true},
        {"removed since", std::nullopt, "neu\n", false},
        {"agent's version never stored", "neu\n", std::nullopt, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = file("datei-" + std::to_string(++n) + ".txt");
        const std::string tool = "t" + std::to_string(n);
        checkpoint(tool, f.string(), "alt\n", "completed", "2026-04-27 10:00:00", "s1", c.after);
        if (c.now) write_file(f, *c.now);
        ::testing::internal::CaptureStdout();
        if (c.needs_yes) {
            const std::string why = err("reject_change", &cmd_reject_change, {{"toolId", tool}});
            EXPECT_EQ(why.rfind("Bestätigung nötig: " + f.string() + " ", 0), 0u) << why;
            EXPECT_EQ(read_file(f), *c.now);
            EXPECT_EQ(status_of(tool), "completed");
            EXPECT_EQ(ok("reject_change", &cmd_reject_change, {{"toolId", tool}, {"overwriteLaterEdits", true}}),
                      "Datei zurueckgesetzt: " + f.string());
        } else {
            EXPECT_EQ(ok("reject_change", &cmd_reject_change, {{"toolId", tool}}),
                      "Datei zurueckgesetzt: " + f.string());
        }
        (void)::testing::internal::GetCapturedStdout();
        EXPECT_EQ(read_file(f), "alt\n");
        EXPECT_EQ(status_of(tool), "rejected");
    }

    // A rewind names every such file before it writes any: here b.txt, edited by hand after the
    // agent's last change to it; a.txt, still the agent's, stays untouched until the yes.
    const auto a = file("a.txt");
    const auto b = file("b.txt");
    checkpoint("r1", a.string(), "a0", "completed", "2026-04-28 10:00:01", "s2", "a1");
    checkpoint("r2", b.string(), "b0", "completed", "2026-04-28 10:00:02", "s2", "b1");
    checkpoint("r3", b.string(), "b1", "completed", "2026-04-28 10:00:03", "s2", "b2");
    write_file(a, "a1");
    write_file(b, "b2 und von Hand");
    EXPECT_EQ(
        err("rewind_to_checkpoint", &cmd_rewind_to_checkpoint, {{"sessionId", "s2"}, {"toolId", "r3"}}),
        "Bestätigung nötig: " + b.string() +
            " wurde nach der Änderung weiter bearbeitet; Zurücksetzen verwirft, was diese Dateien jetzt enthalten");
    EXPECT_EQ(read_file(a), "a1");
    EXPECT_EQ(read_file(b), "b2 und von Hand");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ok("rewind_to_checkpoint", &cmd_rewind_to_checkpoint,
                 {{"sessionId", "s2"}, {"toolId", "r3"}, {"overwriteLaterEdits", true}}),
              Json::array({b.string(), b.string(), a.string()}));
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(a), "a0");
    EXPECT_EQ(read_file(b), "b0");
}

// Runs `body` in a child process and answers what it wrote to the pipe it is given, or why the
// child ended without a clean exit.
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        const std::string out = body();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
    return out;
}

// A restore that does not fit (a full small file system, the process's file size limit) leaves the
// file exactly as it was, whether it is replaced through a temp file or written in place (a
// hard-linked file), and says why in German.
TEST(FileRestore, ARestoreWithNoRoomLeavesTheFileWhole) {
    const std::string agent = "die Fassung des Agenten\n";
    const std::string big(256 * 1024, 'x');  // the content to restore: more than there is room for
    struct Case {
        const char* name;
        bool small_fs;
        bool hard_linked;
        const char* cause;
    };
    const Case cases[] = {
        {"file size limit, replaced", false, false, "Datei zu groß für die erlaubte Dateigröße (os error 27)"},
        {"file size limit, in place", false, true, "Datei zu groß für die erlaubte Dateigröße (os error 27)"},
        {"small file system, replaced", true, false, "Kein Speicherplatz mehr frei (os error 28)"},
        {"small file system, in place", true, true, "Kein Speicherplatz mehr frei (os error 28)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string result = in_child([&]() -> std::string {
            std::filesystem::path where = dir.path();
            if (c.small_fs) {
                // A private mount: it goes away with the child, whatever happens.
                where /= "klein";
                std::filesystem::create_directory(where);
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") != 0)
                    return "skip: no tmpfs mount here";
            }
            const auto f = where / "datei.txt";
            write_file(f, agent);
            if (c.hard_linked) std::filesystem::create_hard_link(f, where / "zweiter-name.txt");
            if (!c.small_fs) {
                rlimit limit{64 * 1024, 64 * 1024};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
            }
            auto st = restore_file(f.string(), big);
            std::string out = st.ok() ? "restored" : st.error();
            out += "|" + std::string(read_file(f) == agent ? "whole" : "changed");
            if (c.hard_linked)
                out += std::string(read_file(where / "zweiter-name.txt") == agent ? "|whole" : "|changed");
            int leftovers = 0;
            for (const auto& e : std::filesystem::directory_iterator(where))
                leftovers += e.path().filename().string()[0] == '.';
            return out + "|" + std::to_string(leftovers);
        });
        if (result.rfind("skip: ", 0) == 0) {
            std::cout << c.name << ": " << result << "\n";
            continue;
        }
        EXPECT_EQ(result, std::string(c.cause) + (c.hard_linked ? "|whole|whole|0" : "|whole|0"));
    }
}

TEST_F(CheckpointTest, MainThreadCommandsWaitForAWorkerHoldingTheLock) {
    checkpoint("t1", "/a", "x", "pending", "2026-04-27 10:00:00");
    std::promise<void> holding;
    std::thread worker([&] {
        auto g = db->lock();
        // Another task's statement sequence; the main thread must never see it half done.
        (void)store::accept_checkpoint(**g, "t1");
        holding.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the main thread queue up
        (void)store::reject_checkpoint(**g, "t1");
    });
    holding.get_future().wait();
    // On this (main) thread: blocks until the worker's sequence is complete.
    const Json listed = ok("list_checkpoints", &cmd_list_checkpoints, {{"sessionId", "s1"}});
    worker.join();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["status"], "rejected");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ok("accept_change", &cmd_accept_change, {{"toolId", "t1"}}), "akzeptiert");
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status_of("t1"), "accepted");
}

}  // namespace
}  // namespace velmora::testing
