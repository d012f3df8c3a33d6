// The start-up clean-up of what killed update runs left: the program's own temporary names of
// ended processes go, in the folders it uses for them; everything else stays.
#include "update/update_leftovers.hpp"

#include "install_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>

namespace velmora {
namespace {

using install_test::env_of;
using install_test::TempDir;
using install_test::write_file;
namespace fs = std::filesystem;

// The id of a process that has ended (a child started and reaped here).
std::string ended_pid() {
    // The child leaves through _exit, so it runs no exit handlers and does not flush the output
    // buffers it inherited from the test process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The number is free only because waitpid has reaped the child; an unreaped child would still
    // hold its id as a zombie.
    return std::to_string(child);
}

// Lists one level only, without descending. The set makes comparisons independent of
// directory_iterator's unspecified order.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Each name pattern appears with an ended id, a running id or no id, so the expected sets show
// which of them decides removal.
TEST(UpdateLeftovers, RemovesAbandonedTemporaryFilesAndStagingFoldersOnly) {
    TempDir scratch;
    const fs::path cache = scratch / "cache";
    const fs::path tmp = scratch / "tmp";
    const fs::path home = scratch / "home";
    const fs::path share = home / ".local/share";
    const fs::path elsewhere = scratch / "elsewhere";
    for (const auto& d : {cache, tmp, share, elsewhere / "bundle"}) fs::create_directories(d);
    // The places are computed from the cache, TMPDIR and HOME alone, so elsewhere can be found
    // only by following this link to its target's parent folder.
    fs::create_directory_symlink(elsewhere / "bundle", share / "velmora");
    const std::string dead = ended_pid();
    // The test's own process serves as the running one, as it surely lives through the clean-up.
    const std::string alive = std::to_string(::getpid());

    // The nested file makes the folder non-empty at several levels, so removing it takes a
    // recursive delete.
    auto make_staging = [](const fs::path& dir) {
        fs::create_directories(dir / "new/node_modules/x");
        write_file(dir / "new/node_modules/x/index.js", "x");
    };
    write_file(cache / (".velmora-download-" + dead + "-AbC123"), "half a build");
    write_file(cache / ".velmora-download-Zx9q2w", "from an earlier build");
    write_file(cache / (".velmora-download-" + alive + "-Running"), "still being written");
    write_file(cache / "Velmora.AppImage", "a finished download");
    write_file(tmp / ("velmora-bundle-" + dead + "-q1w2e3.tar.gz"), "archive");
    write_file(tmp / ("velmora-bundle-" + dead + ".tar.gz"), "archive of an earlier build");
    write_file(tmp / ("velmora-bundle-" + alive + "-r4t5y6.tar.gz"), "archive being written");
    // Shares the archive prefix but has neither a process id nor the .tar.gz ending, so the prefix
    // alone must not condemn a file.
    write_file(tmp / "velmora-bundle-notes.txt", "not ours");
    make_staging(share / (".velmora-bundle-staging-" + dead + "-abcdef"));
    make_staging(elsewhere / (".velmora-bundle-staging-" + dead + "-ghijkl"));
    make_staging(elsewhere / ".velmora-bundle-staging-MnOpQr");
    make_staging(elsewhere / (".velmora-bundle-staging-" + alive + "-stuvwx"));
    // An update that could not put the previous bundle's files back: they are only here.
    const fs::path unrestored = elsewhere / (".velmora-bundle-staging-" + dead + "-yz0123");
    make_staging(unrestored);
    // The filled old folder is all that sets this one apart from the removed -ghijkl folder, which
    // has the same ended id.
    fs::create_directories(unrestored / "old");
    write_file(unrestored / "old/0", "a file of the previous bundle");

    const auto places = update_leftover_places(cache, env_of({{"TMPDIR", tmp.string()}, {"HOME", home.string()}}));
    std::ostringstream log;
    // Seven is two downloads in cache, two archives in tmp, one staging folder in share and two in
    // elsewhere.
    EXPECT_EQ(remove_update_leftovers(places, log), 7u) << log.str();

    EXPECT_EQ(names_in(cache), (std::set<std::string>{".velmora-download-" + alive + "-Running", "Velmora.AppImage"}));
    EXPECT_EQ(names_in(tmp),
              (std::set<std::string>{"velmora-bundle-" + alive + "-r4t5y6.tar.gz", "velmora-bundle-notes.txt"}));
    // The link itself must survive, although the folder it points to lies beside leftovers that
    // go.
    EXPECT_EQ(names_in(share), std::set<std::string>{"velmora"});
    EXPECT_EQ(names_in(elsewhere), (std::set<std::string>{"bundle", ".velmora-bundle-staging-" + alive + "-stuvwx",
                                                          unrestored.filename().string()}));
    EXPECT_NE(log.str().find("⚠️ Update-Rest bleibt erhalten, er enthält Dateien des bisherigen Bundles: " +
                             unrestored.string()),
              std::string::npos)
        << log.str();
    EXPECT_NE(log.str().find("🧹 Update-Rest entfernt: " + (tmp / ("velmora-bundle-" + dead + ".tar.gz")).string()),
              std::string::npos)
        << log.str();
}

}  // namespace
}  // namespace velmora
