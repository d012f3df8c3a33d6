// Moving a staged bundle over the bundle folder: the new entries replace theirs, the rest stays,
// and a move that fails part-way puts every earlier one back.
#include "update/bundle_merge.hpp"

#include "install_test_support.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velmora {
namespace {

using install_test::read_file;
using install_test::TempDir;
using install_test::write_file;
namespace fs = std::filesystem;

// Every entry below `root` with its content (files), target (links) or "<dir>".
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // The map is sorted by relative path, so two snapshots compare equal whatever order the file
    // system lists its entries in.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // Links are tested first because is_directory() follows them: the link to /etc would
        // otherwise be recorded as "<dir>". The iterator does not descend into linked folders by
        // default.
        if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory()) out[rel] = "<dir>";
        else out[rel] = read_file(e.path());
    }
    return out;
}

// `dir` must stay the first member, as the three paths are built from it.
struct Trees {
    TempDir dir;
    fs::path staged = dir / "staged";
    fs::path bundle = dir / "bundle";
    fs::path old = dir / "old";

    Trees() {
        for (const auto& d : {staged / "lib", staged / "node_modules/fresh", bundle / "lib", bundle / "models",
                              bundle / "node_modules/stale", old})
            fs::create_directories(d);
        write_file(staged / "package.json", "new package");
        write_file(staged / "lib/a.js", "new a");
        write_file(staged / "lib/b.js", "new b");
        write_file(staged / "node_modules/fresh/index.js", "fresh");
        write_file(staged / "linked", "a file where a link was");
        write_file(bundle / "package.json", "old package");
        write_file(bundle / "lib/a.js", "old a");
        write_file(bundle / "lib/mine.js", "mine");
        // The length is given because the content starts with a NUL byte, where a plain C string
        // would end: 3 control bytes and 5 letters make 8.
        write_file(bundle / "models/voice.onnx", std::string("\0\1\2voice", 8));
        write_file(bundle / "node_modules/stale/index.js", "stale");
        fs::create_symlink("/etc", bundle / "linked");
    }
};

TEST(BundleMerge, ReplacesTheArchivesEntriesKeepsTheRestAndFollowsNoLink) {
    Trees t;
    // "lib" is merged file by file, but a folder named in the list is replaced as a whole:
    // "lib/mine.js" stays while "node_modules/stale" is gone.
    auto merged = merge_bundle(t.staged, t.bundle, t.old, {"node_modules"});
    ASSERT_TRUE(merged.status.ok()) << merged.status.error();
    EXPECT_FALSE(merged.backups_kept);
    const std::map<std::string, std::string> expected = {
        {"lib", "<dir>"},
        {"lib/a.js", "new a"},
        {"lib/b.js", "new b"},
        {"lib/mine.js", "mine"},
        {"linked", "a file where a link was"},
        {"models", "<dir>"},
        {"models/voice.onnx", std::string("\0\1\2voice", 8)},
        {"node_modules", "<dir>"},
        {"node_modules/fresh", "<dir>"},
        {"node_modules/fresh/index.js", "fresh"},
        {"package.json", "new package"},
    };
    EXPECT_EQ(snapshot(t.bundle), expected);
}

TEST(BundleMerge, AMoveThatFailsPartWayPutsEveryEarlierOneBack) {
    // The n-th rename fails, for every n up to the number of renames a merge makes.
    for (int fail_at = 1; fail_at <= 12; ++fail_at) {
        SCOPED_TRACE("rename " + std::to_string(fail_at) + " fails");
        Trees t;
        const auto before = snapshot(t.bundle);
        const auto staged_before = snapshot(t.staged);
        int calls = 0;
        // Only one call fails. The renames after it are real, so the moves that put things back go
        // through this function and succeed.
        RenameFn failing = [&](const fs::path& from, const fs::path& to) {
            if (++calls == fail_at) return EIO;
            return rename_path(from, to);
        };
        auto merged = merge_bundle(t.staged, t.bundle, t.old, {"node_modules"}, failing);
        if (merged.status.ok()) {
            // A merge that succeeds at round 10 or later has made at least 9 renames, so the
            // rounds before it did test failures part-way.
            EXPECT_GT(fail_at, 9);  // past the last rename: nothing failed
            continue;
        }
        EXPECT_NE(merged.status.error().find(" — das bisherige Bundle bleibt unverändert"), std::string::npos)
            << merged.status.error();
        EXPECT_EQ(merged.status.error().rfind("Bundle konnte nicht an seinen Platz gebracht werden: ", 0), 0u);
        EXPECT_FALSE(merged.backups_kept);
        EXPECT_EQ(snapshot(t.bundle), before);
        EXPECT_EQ(snapshot(t.staged), staged_before);
        // An empty folder shows that each entry set aside there was moved back and none was merely
        // copied.
        EXPECT_TRUE(fs::is_empty(t.old));
    }
}

}  // namespace
}  // namespace velmora
