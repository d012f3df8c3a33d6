// Installing a downloaded build: the swap in both modes with a recording restart, the refusals
// before anything is touched, rollback of a failed move, one install at a time, and the in-place
// restart of a real program.
#include "update/update_install.hpp"

#include "core/dispatcher.hpp"
#include "install_test_support.hpp"
#include "update/install_commands.hpp"
#include "update/restart_exec.hpp"
#include "update/sha256_digest.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <optional>
#include <map>

namespace velmora {
namespace {

using install_test::env_of;
using install_test::read_file;
using install_test::RecordingEvents;
using install_test::TempDir;
using install_test::write_file;
namespace fs = std::filesystem;

// Builds for this machine: the head of the running test program, then bytes of their own.
const std::string kNewBuild = running_elf_head() + " new build";
// Both builds share one valid ELF head and differ only in the tail. Either passes the machine
// check, and reading a file back tells which build it holds.
const std::string kOldBuild = running_elf_head() + " old build";

// Records what the installer asks of the application; the parked replies stay unanswered while it lives.
class RecordingRestart final : public RestartHost {
public:
    void remove_lock_file() override { ++removals; }
    void restore_lock_file() override { ++restorations; }
    // Plays back a scripted list of answers, one per call. With the list empty the lock file
    // counts as gone, which is the ordinary case.
    bool lock_file_exists() const override {
        if (lock_answers.empty()) return false;
        bool present = lock_answers.front();
        lock_answers.pop_front();
        return present;
    }
    void restart(const fs::path& executable, ReplyFn pending) override {
        restarts.push_back(executable);
        parked.push_back(std::move(pending));
    }

    int removals = 0;
    int restorations = 0;
    // Mutable because the const query above consumes its answers.
    mutable std::deque<bool> lock_answers;
    std::vector<fs::path> restarts;
    std::vector<ReplyFn> parked;
};

// Holds the reply of one install in one of three states: none yet, success or error. error()
// returns "(no error)" for the first two alike, so tests for an unanswered restart look at
// reply->has_value() instead.
struct Answer {
    std::shared_ptr<std::optional<Reply>> reply = std::make_shared<std::optional<Reply>>();
    ReplyFn fn() const {
        // The callback shares ownership of the slot, so it stays valid when the host parks it
        // longer than the Answer exists.
        return [r = reply](Reply answer) { *r = std::move(answer); };
    }
    std::string error() const { return *reply && !(*reply)->ok() ? (*reply)->text() : "(no error)"; }
};

// Starts each test with an old build at the target and a verified new build in the cache. dir is
// declared before target and update because their paths are built from it.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "opt");
        fs::create_directories(dir / "cache");
        write_file(target, kOldBuild);
        write_file(update, kNewBuild);
        download(update);
        app.events = &events;
    }

    // What download_update leaves behind: the file, executable and recorded with its digest.
    void download(const fs::path& path) {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, ignored);
        // The digest covers the bytes as they are now. Tests that want a mismatch change the file
        // after this call, and those that write a new build must call it afterwards.
        Sha256Digest digest;
        digest.update(read_file(path));
        verified->record(path, digest.finish_hex());
    }

    // The environment is passed in as a lookup, so these tests neither read nor change real
    // variables.
    Answer install(const EnvLookup& env, const fs::path& path) {
        Answer answer;
        install_update(app, installer, verified, host, env, path, answer.fn());
        return answer;
    }
    Answer install_appimage(const fs::path& path) { return install(env_of({{"APPIMAGE", target.string()}}), path); }

    // A refused or rolled back install must leave three things: the old bytes at the target, no
    // backup beside it, and no restart requested.
    void expect_untouched() {
        EXPECT_EQ(read_file(target), kOldBuild);
        EXPECT_FALSE(fs::exists(backup_path_for(target)));
        EXPECT_TRUE(host->restarts.empty());
    }

    TempDir dir;
    fs::path target = dir / "opt/Velmora.AppImage";
    fs::path update = dir / "cache/Velmora.AppImage";
    RecordingEvents events;
    AppContext app;
    // Both pauses are left empty, so the installs do not wait.
    std::shared_ptr<UpdateInstaller> installer = std::make_shared<UpdateInstaller>(UpdateInstaller::Pauses{{}, {}});
    std::shared_ptr<VerifiedDownloads> verified = std::make_shared<VerifiedDownloads>();
    std::shared_ptr<RecordingRestart> host = std::make_shared<RecordingRestart>();
};

TEST_F(InstallTest, SwapsTheNewBuildInAndRestartsWithoutAnswering) {
    struct Mode {
        const char* label;
        std::map<std::string, std::string> env;
        std::string installed_at;  // relative to the scratch directory
    };
    // In the third row both ways of naming a target are present. APPIMAGE decides, and the file
    // named by VELMORA_BIN must keep its old bytes.
    const Mode modes[] = {
        {"AppImage", {{"APPIMAGE", "opt/Velmora.AppImage"}}, "opt/Velmora.AppImage"},
        {"Nix wrapper",
         {{"VELMORA_NIX_WRAPPER", "1"}, {"VELMORA_BIN", "opt/Velmora.AppImage"}},
         "opt/Velmora.AppImage"},
        {"AppImage wins over the wrapper",
         {{"APPIMAGE", "opt/Velmora.AppImage"}, {"VELMORA_NIX_WRAPPER", "1"}, {"VELMORA_BIN", "opt/other"}},
         "opt/Velmora.AppImage"},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.label);
        // Each mode gets its own directory, installer and host, because an installer that has
        // succeeded refuses any later install.
        TempDir scratch;
        fs::create_directories(scratch / "opt");
        fs::create_directories(scratch / "cache");
        write_file(scratch / "opt/Velmora.AppImage", kOldBuild);
        write_file(scratch / "opt/other", kOldBuild);
        const fs::path downloaded = scratch / "cache/Velmora.AppImage";
        write_file(downloaded, kNewBuild);
        download(downloaded);
        std::map<std::string, std::string> env;
        // The table's values are relative and become paths below the scratch directory. This also
        // turns the wrapper flag "1" into a path, so the next line sets it back.
        for (const auto& [k, v] : mode.env) env[k] = (scratch / v).string();
        if (env.count("VELMORA_NIX_WRAPPER")) env["VELMORA_NIX_WRAPPER"] = "1";

        // The event list is shared by the three modes, so each one checks only what it added.
        auto events_before = events.events().size();
        auto host_mode = std::make_shared<RecordingRestart>();
        auto installer_mode = std::make_shared<UpdateInstaller>(UpdateInstaller::Pauses{{}, {}});
        Answer answer;
        install_update(app, installer_mode, verified, host_mode, env_of(env), downloaded, answer.fn());

        // Success leaves the caller without an answer: the reply is handed to the host along with
        // the restart request and stays parked there.
        EXPECT_FALSE(answer.reply->has_value()) << answer.error();
        const fs::path installed = scratch / mode.installed_at;
        ASSERT_EQ(host_mode->restarts, std::vector<fs::path>{installed});
        EXPECT_EQ(host_mode->parked.size(), 1u);
        EXPECT_EQ(read_file(installed), kNewBuild);
        EXPECT_EQ(read_file(scratch / "opt/other"), kOldBuild);
        EXPECT_FALSE(fs::exists(backup_path_for(installed)));
        // The download is moved, not copied, so its old path is empty afterwards.
        EXPECT_FALSE(fs::exists(downloaded));
        EXPECT_EQ(host_mode->removals, 1);
        auto after = events.events();
        ASSERT_EQ(after.size(), events_before + 1);
        EXPECT_EQ(after.back(), std::make_pair(std::string("update-preparing"), std::string("null")));
    }
}

TEST_F(InstallTest, RefusesWithoutAnInstallTarget) {
    // The wrapper mode needs both variables, and the flag must be exactly "1": "true" and "1 "
    // with a trailing space do not count.
    const std::map<std::string, std::string> envs[] = {
        {},
        {{"VELMORA_NIX_WRAPPER", "1"}},
        {{"VELMORA_NIX_WRAPPER", "true"}, {"VELMORA_BIN", "/opt/x"}},
        {{"VELMORA_NIX_WRAPPER", "1 "}, {"VELMORA_BIN", "/opt/x"}},
    };
    for (const auto& env : envs) {
        Answer answer = install(env_of(env), update);
        EXPECT_EQ(answer.error(), kInstallRefusal);
    }
    EXPECT_TRUE(verified->contains(update));  // the download is still there to be installed
    // The refusal comes before update-preparing is announced, so the interface never shows an
    // install that will not happen.
    EXPECT_TRUE(events.events().empty());
}

TEST_F(InstallTest, RefusesAFileThatIsNoVerifiedBuild) {
    const fs::path short_file = dir / "cache/short";
    const fs::path empty_file = dir / "cache/empty";
    const fs::path html = dir / "cache/page.html";
    const fs::path unrecorded = dir / "cache/unrecorded";
    // The literal is split because a hex escape takes in as many hex digits as follow. Written in
    // one piece, the E would join the 7F.
    write_file(short_file,
               "\x7F"
               "EL");
    write_file(empty_file, "");
    write_file(html, "<!DOCTYPE html>");
    write_file(unrecorded, kNewBuild);
    // These three are recorded as verified, so only their content can get them refused. The
    // unrecorded file is the reverse: a proper build that lacks the record.
    for (const auto& p : {short_file, empty_file, html}) download(p);

    // The checks run from the outside in: reachable, regular file, long enough, ELF magic,
    // recorded. The page's magic is its first four characters, "<!DO", printed as 3C 21 44 4F.
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "cache/missing", "Update-Datei nicht zugreifbar: No such file or directory (os error 2)"},
        {dir / "cache", "Update-Datei ist keine regulaere Datei — Abbruch, bestehende Installation unveraendert."},
        {short_file,
         "Update-Datei ist zu klein (3 Bytes) — vermutlich abgebrochener Download. Bestehende Installation unveraendert."},
        {empty_file,
         "Update-Datei ist zu klein (0 Bytes) — vermutlich abgebrochener Download. Bestehende Installation unveraendert."},
        {html,
         "Update-Datei ist kein ausfuehrbares ELF-Binary (Magic: 3C 21 44 4F). Bestehende Installation unveraendert."},
        {unrecorded, kNotVerifiedHere},
    };
    for (const auto& [path, text] : cases) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(install_appimage(path).error(), text);
    }
    expect_untouched();
    EXPECT_TRUE(events.events().empty());
}

TEST_F(InstallTest, RefusesABuildForAnotherMachineBeforeAnyMove) {
    // A verified download whose ELF head names another class or machine: the kernel would refuse to
    // start it after the install, so it is refused before the target is touched.
    struct Case {
        const char* label;
        std::size_t at;
        std::string bytes;
        std::string detail;
    };
    const std::string& head = running_elf_head();
    // The lines below index up to byte 19, so the head must have its full length first.
    ASSERT_EQ(head.size(), kElfHeadSize);
    // Byte 4 of an ELF file holds its class: 1 for 32-bit, 2 for 64-bit.
    const bool is64 = head[4] == 2;
    // The machine number takes two bytes from offset 18, read here with the low byte first. The
    // casts matter: 183 does not fit a signed char and would be sign-extended. As bytes it is B7
    // 00, and 62 is 3E 00.
    const unsigned own_machine = static_cast<unsigned char>(head[18]) | static_cast<unsigned char>(head[19]) << 8U;
    const unsigned other_machine = own_machine == 183 ? 62 : 183;  // aarch64, or x86-64 on an aarch64 machine
    // Each case alters a single field and leaves the other matching, so the detail in the message
    // shows which check refused the build.
    const Case cases[] = {
        {"wrong class", 4, std::string(1, is64 ? '\1' : '\2'),
         is64 ? "ELF-Klasse 32-Bit, dieser Rechner 64-Bit" : "ELF-Klasse 64-Bit, dieser Rechner 32-Bit"},
        {"wrong machine", 18,
         std::string{static_cast<char>(other_machine & 0xFF), static_cast<char>(other_machine >> 8)},
         "Maschine " + std::to_string(other_machine) + ", dieser Rechner " + std::to_string(own_machine)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string build = kNewBuild;
        // The replacement is as long as what it replaces, so size and offsets stay the same.
        build.replace(c.at, c.bytes.size(), c.bytes);
        const fs::path foreign = dir / "cache/foreign";
        write_file(foreign, build);
        download(foreign);
        EXPECT_EQ(install_appimage(foreign).error(),
                  "Update-Datei ist kein ausführbares Programm für diesen Rechner (" + c.detail +
                      "). Bestehende Installation unveraendert.");
        expect_untouched();
        // A refused download stays in the cache with its bytes unchanged.
        EXPECT_EQ(read_file(foreign), build);
    }
    EXPECT_TRUE(events.events().empty());
}

TEST_F(InstallTest, TakesAVerifiedDownloadOnlyOnce) {
    // The first install fails late (no file at the target to back up); the record is used up by it.
    const fs::path absent_target = dir / "opt/absent.AppImage";
    // The directory exists but holds no such file, so the install passes the checks on the
    // download and fails at the first move, the one to the backup.
    Answer first = install(env_of({{"APPIMAGE", absent_target.string()}}), update);
    EXPECT_EQ(first.error(), "Backup fehlgeschlagen (AppImage): No such file or directory (os error 2)");
    EXPECT_EQ(read_file(update), kNewBuild);
    // The file is unchanged and the target is valid this time. Only the used-up record stands in
    // the way, so a retry needs a new download.
    EXPECT_EQ(install_appimage(update).error(), kNotVerifiedHere);
    expect_untouched();
}

TEST_F(InstallTest, RefusesADownloadChangedSinceItWasVerified) {
    const fs::path replaced = dir / "cache/replaced";
    const fs::path linked = dir / "cache/linked";
    write_file(replaced, kNewBuild);
    download(replaced);
    // The longer file still begins with a valid ELF head, so the magic and machine checks let it
    // through and only the comparison with the recorded digest can refuse it.
    write_file(replaced, kNewBuild + " with something appended");
    write_file(linked, kNewBuild);
    download(linked);
    fs::remove(linked);
    fs::create_symlink(update, linked);  // same bytes, but no longer the file that was verified

    for (const auto& p : {replaced, linked}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(install_appimage(p).error(), kChangedSinceDownload);
    }
    expect_untouched();
}

TEST_F(InstallTest, AFailedMovePutsTheBackupBack) {
    // A download on another file system cannot be renamed over the target.
    TempDir elsewhere("/dev/shm");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(elsewhere.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(dir.path().c_str(), &b), 0);
    // Equal device numbers mean one file system, where the rename would succeed and there would be
    // no failure to roll back from. Otherwise rename reports EXDEV, number 18.
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";
    const fs::path far = elsewhere / "Velmora.AppImage";
    write_file(far, kNewBuild);
    download(far);

    EXPECT_EQ(install_appimage(far).error(),
              "Update-Installation fehlgeschlagen (AppImage): Invalid cross-device link (os error 18) — Backup "
              "wiederhergestellt.");
    expect_untouched();
    // The failed move leaves the download where it was.
    EXPECT_EQ(read_file(far), kNewBuild);
}

TEST_F(InstallTest, AFailedRestoreNamesTheBackup) {
    const fs::path backup = backup_path_for(target);
    // The second argument replaces the rename step and returns an error number. The move of the
    // target to its backup is real, the move of the update fails with EXDEV, and the move back
    // fails with EIO. The function refers to the local backup path, so this installer must not be
    // used after the test body.
    installer = std::make_shared<UpdateInstaller>(UpdateInstaller::Pauses{{}, {}},
                                                  [&](const fs::path& from, const fs::path& to) -> int {
                                                      if (from == update) return EXDEV;
                                                      if (from == backup) return EIO;
                                                      return rename_path(from, to);
                                                  });
    EXPECT_EQ(install_appimage(update).error(),
              "Update-Installation fehlgeschlagen (AppImage): Invalid cross-device link (os error 18) — Backup konnte "
              "nicht wiederhergestellt werden (Input/output error (os error 5)); die bisherige Version liegt unter " +
                  backup.string());
    // With both moves failed, the old version exists only under the backup name and the target is
    // missing. That is why the message has to state the path.
    EXPECT_EQ(read_file(backup), kOldBuild);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(host->restarts.empty());
}

TEST_F(InstallTest, OneInstallAtATime) {
    // A failed install lets the next one run; a successful one keeps every later one out.
    EXPECT_EQ(install_appimage(dir / "cache/missing").error(),
              "Update-Datei nicht zugreifbar: No such file or directory (os error 2)");
    Answer done = install_appimage(update);
    EXPECT_FALSE(done.reply->has_value()) << done.error();
    ASSERT_EQ(host->restarts.size(), 1u);

    const fs::path again = dir / "cache/again";
    write_file(again, kNewBuild);
    download(again);
    // The busy check comes before the record is taken, so the refused download keeps its record,
    // as the next line confirms.
    EXPECT_EQ(install_appimage(again).error(), kInstallBusy);
    EXPECT_TRUE(verified->contains(again));
    EXPECT_EQ(host->restarts.size(), 1u);
}

TEST_F(InstallTest, ALinkedAppImageIsReplacedWhereTheLinkLeads) {
    // APPIMAGE names a link (of a link) to the real file: the real file gets the new build, the links
    // stay as they were, and the restart goes through the link.
    fs::create_directories(dir / "bin");
    const fs::path link = dir / "bin/Velmora";
    const fs::path middle = dir / "bin/Velmora.current";
    // Relative link targets resolve from the directory of the link. The chain runs from
    // bin/Velmora over bin/Velmora.current to opt/Velmora.AppImage.
    fs::create_symlink("../opt/Velmora.AppImage", middle);
    fs::create_symlink("Velmora.current", link);
    Answer answer = install(env_of({{"APPIMAGE", link.string()}}), update);
    EXPECT_FALSE(answer.reply->has_value()) << answer.error();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "Velmora.current");
    EXPECT_EQ(fs::read_symlink(middle), "../opt/Velmora.AppImage");
    EXPECT_EQ(read_file(target), kNewBuild);
    // No backup may remain beside the real file or beside the link.
    EXPECT_FALSE(fs::exists(backup_path_for(target)));
    EXPECT_FALSE(fs::exists(backup_path_for(link)));
    EXPECT_FALSE(fs::exists(update));
    EXPECT_EQ(host->restarts, std::vector<fs::path>{link});
}

TEST_F(InstallTest, ARestartThatCannotHappenIsAnsweredAndTheProgramGoesOn) {
    // The new build is in place, but starting it would fail: the answer says why, the lock file is
    // back, and a later install may run.
    struct Case {
        const char* name;
        std::function<std::optional<int>(const fs::path&)> obstruct;  // a descriptor to close afterwards
        std::string cause;
    };
    const Case cases[] = {
        {"a download still writing the file",
         [](const fs::path& p) -> std::optional<int> { return ::open(p.c_str(), O_WRONLY | O_CLOEXEC); },
         "Text file busy (os error 26)"},
        {"a file nobody may run",
         [](const fs::path& p) -> std::optional<int> {
             // Without any execute bit the program cannot be started, even though its content is a
             // valid build.
             fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
             return std::nullopt;
         },
         "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round left the new build at the target and used up the download, so both
        // files and the record are made anew.
        write_file(target, kOldBuild);
        write_file(update, kNewBuild);
        download(update);
        // The obstruction has to follow download(), which sets the execute bit that the second
        // case takes away.
        const auto writer = c.obstruct(update);
        const int restorations = host->restorations;
        Answer answer = install_appimage(update);
        if (writer) ::close(*writer);
        // The text is checked twice: against the helper, and then written out in full, so that a
        // change of wording inside the helper is noticed too.
        EXPECT_EQ(answer.error(), restart_failure_text(target, c.cause));
        EXPECT_EQ(answer.error(), "Neustart fehlgeschlagen: " + target.string() + ": " + c.cause +
                                      " — das Update ist installiert und wird beim nächsten Start aktiv; die "
                                      "bisherige Version läuft weiter.");
        EXPECT_EQ(read_file(target), kNewBuild);
        // The obstacle is found before the host is asked to restart, so the reply is still there
        // to be answered with the cause.
        EXPECT_TRUE(host->restarts.empty());
        EXPECT_EQ(host->restorations, restorations + 1);
        // try_begin() succeeds only when no install holds the slot. It also takes the slot, so
        // end() must give it back before the next case.
        EXPECT_TRUE(installer->try_begin());
        installer->end();
    }
}

TEST_F(InstallTest, ALockFileStillThereIsRemovedAgain) {
    // One scripted "still there" makes the installer remove the file a second time: two removals
    // here, against one in an ordinary install.
    host->lock_answers = {true};
    Answer answer = install_appimage(update);
    EXPECT_FALSE(answer.reply->has_value()) << answer.error();
    EXPECT_EQ(host->removals, 2);
    EXPECT_EQ(host->restarts.size(), 1u);
}

TEST_F(InstallTest, TheCommandNeverAnswersARestart) {
    app.services.put(installer);
    app.services.put(verified);
    // Registered under the interface type, since a plain put(host) would deduce the recording
    // class instead of RestartHost.
    app.services.put<RestartHost>(host);
    const CommandEntry entry{"apply_update", RunMode::worker_pool, &cmd_apply_update};

    // Without its required argument the command is answered with an error, so this reply arrives
    // although a successful install gives none.
    Answer missing;
    Dispatcher::run(entry, "{}", "main", app, missing.fn());
    EXPECT_EQ(missing.error(),
              "invalid args `updatePath` for command `apply_update`: missing required key `updatePath`");

    ::setenv("APPIMAGE", target.c_str(), 1);
    Answer answer;
    // The command reads its target from the real process environment, so APPIMAGE is set just for
    // this call and removed before the checks, which may end the test early.
    Dispatcher::run(entry, Json{{"updatePath", update.string()}}.dump(), "main", app, answer.fn());
    ::unsetenv("APPIMAGE");
    EXPECT_FALSE(answer.reply->has_value()) << answer.error();
    EXPECT_EQ(host->restarts, std::vector<fs::path>{target});
    EXPECT_EQ(read_file(target), kNewBuild);
}

TEST(RestartInPlace, NoDescriptorButTheStandardOnesReachesTheNewProgram) {
    // The probe opens /dev/urandom without close-on-exec before it starts the target, as a library
    // may; the target lists where its descriptors lead.
    TempDir dir;
    const fs::path target = dir / "lists descriptors";
    // The script prints one line per open descriptor of its own shell: the number, then where it
    // leads. Its pid comes from $$.
    write_file(target, "#!/bin/sh\nfor fd in /proc/$$/fd/*; do echo \"${fd##*/} $(readlink $fd)\"; done\n");
    fs::permissions(target, fs::perms::owner_all);
    ProcessOptions options;
    options.env_set = {{"RESTART_TARGET", target.string()}, {"RESTART_PROBE_LEAK", "/dev/urandom"}};
    // A separate probe process does the restart, because a successful one replaces the calling
    // program and would take the test runner with it.
    auto out = run_process({VELMORA_RESTART_PROBE}, options);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out->status.success()) << out->stdout_bytes << out->stderr_bytes;
    const std::string& text = out->stdout_bytes;
    EXPECT_NE(text.find("leaked "), std::string::npos) << text;  // the probe did open it
    // A listing line ends with the path, so the newline ties the search to the target's listing.
    EXPECT_EQ(text.find("/dev/urandom\n"), std::string::npos) << text;
    // Without this check a script that never ran would also pass the previous one. The line for
    // descriptor 0 proves that the listing took place.
    EXPECT_NE(text.find("\n0 "), std::string::npos) << text;  // the listing itself ran
}

TEST(BackupPath, BesideTheTarget) {
    // A trailing slash is dropped before the suffix is added. Paths without a file name of their
    // own, such as ".." and "/", get "velmora.backup" inside them instead.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/x/App.AppImage", "/opt/x/App.AppImage.backup"},
        {"/nix/store/abc/bin/velmora-bin", "/nix/store/abc/bin/velmora-bin.backup"},
        {"/opt/x/", "/opt/x.backup"},
        {"/opt/x/..", "/opt/x/velmora.backup"},
        {"/", "/velmora.backup"},
    };
    for (const auto& [target, backup] : cases) EXPECT_EQ(backup_path_for(target), fs::path(backup)) << target;
}

TEST(RestartInPlace, StartsTheTargetAsThisProcessWithTheSameArguments) {
    TempDir dir;
    const fs::path target = dir / "new build";
    // The script reports its own path, two arguments and its pid, which is what a restart in place
    // has to preserve or hand over.
    write_file(target, "#!/bin/sh\necho \"started $0|$1|$2|$$\"\n");
    fs::permissions(target, fs::perms::owner_all);
    ProcessOptions options;
    // The target travels in the environment, which leaves the probe's arguments free to be
    // compared.
    options.env_set = {{"RESTART_TARGET", target.string()}};
    auto out = run_process({VELMORA_RESTART_PROBE, "one arg", "two"}, options);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out->status.success()) << out->stdout_bytes << out->stderr_bytes;
    const std::string& text = out->stdout_bytes;
    // The probe's own first line names the pid the target must keep; without it there is nothing to compare.
    ASSERT_EQ(text.rfind("pid ", 0), 0u) << text;
    const auto line_end = text.find('\n');
    ASSERT_NE(line_end, std::string::npos) << text;
    // The number starts after the four characters of "pid ".
    const auto pid = text.substr(4, line_end - 4);
    // The same pid on both lines shows that the program was replaced in place; a child process
    // would print a different one. Comparing the full text also rules out extra output.
    EXPECT_EQ(text, "pid " + pid + "\nstarted " + target.string() + "|one arg|two|" + pid + "\n");

    // When the target is missing, the attempt returns to the probe, which is still alive to print
    // the cause and exit with status 3.
    options.env_set = {{"RESTART_TARGET", (dir / "absent").string()}};
    auto failed = run_process({VELMORA_RESTART_PROBE}, options);
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed->status.code, 3);
    EXPECT_NE(failed->stdout_bytes.find("failed: No such file or directory (os error 2)"), std::string::npos);
}

}  // namespace
}  // namespace velmora
