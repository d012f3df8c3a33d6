// The listing check of bundle archives built with the real tar: safe bundles pass, members that
// could write outside the bundle directory are named, unreadable archives are refused.
#include "update/archive_check.hpp"

#include "install_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velmora {
namespace {

using install_test::read_file;
using install_test::run_ok;
using install_test::TempDir;
using install_test::write_file;
namespace fs = std::filesystem;

// A program and its arguments.
using Command = std::vector<std::string>;

// The builder runs first and only prepares files; the test then runs the tar command it returns.
// Each case needs its own empty tree because several builders create the same names, such as
// "package".
struct ArchiveCase {
    const char* label;
    // Builds the tree in `dir` and answers the tar arguments that write `archive` (.tar.gz) from it.
    std::function<Command(const fs::path& dir, const std::string& archive)> build;
    // Empty: the archive passes; else the refused member's name ({dir} stands for the tree's path).
    std::string refused;
};

// The tree's path is random and known only at run time, so the table holds a placeholder. With a
// tree at /tmp/x, "{dir}/abs.txt" becomes "/tmp/x/abs.txt". Only the first occurrence is replaced,
// and text without a placeholder comes back unchanged.
std::string replace_dir(std::string text, const fs::path& dir) {
    auto at = text.find("{dir}");
    if (at != std::string::npos) text.replace(at, 5, dir.string());
    return text;
}

// package/bin stays empty so that a case can put its own link there.
void make_package(const fs::path& dir) {
    fs::create_directories(dir / "package/lib");
    fs::create_directories(dir / "package/bin");
    write_file(dir / "package/package.json", "{}");
    write_file(dir / "package/lib/tool.js", "console.log(1)\n");
}

// A tar header's name field holds 100 bytes, so a name of 120 does not fit and tar has to store it
// in an extra record, which the check must read too.
const std::string kLong(120, 'n');

const ArchiveCase kCases[] = {
    {"files, directories, an inner link and a hard link",
     [](const fs::path& d, const std::string& a) -> Command {
         make_package(d);
         // The target counts from the link's own folder: package/bin/../lib/tool.js is
         // package/lib/tool.js, still inside.
         fs::create_symlink("../lib/tool.js", d / "package/bin/tool");
         // tar stores the second name of the same file as a link member without data, so this also
         // covers hard links that stay inside.
         fs::create_hard_link(d / "package/lib/tool.js", d / "package/lib/same.js");
         return {"tar", "-czf", a, "-C", d.string(), "package"};
     },
     ""},
    {"absolute member name",
     [](const fs::path& d, const std::string& a) -> Command {
         write_file(d / "abs.txt", "x");
         // GNU tar strips the leading slash unless -P is given; without it the archive would hold
         // a harmless relative name.
         return {"tar", "-czPf", a, (d / "abs.txt").string()};
     },
     "{dir}/abs.txt"},
    {"member name with ..",
     [](const fs::path& d, const std::string& a) -> Command {
         fs::create_directories(d / "inner");
         write_file(d / "up.txt", "x");
         // -P is needed here as well, because tar otherwise removes a leading "../" from member
         // names.
         return {"tar", "-czPf", a, "-C", (d / "inner").string(), "../up.txt"};
     },
     "../up.txt"},
    {"long member name with .. (GNU long-name record)",
     [](const fs::path& d, const std::string& a) -> Command {
         fs::create_directories(d / "inner");
         write_file(d / kLong, "x");
         return {"tar", "--format=gnu", "-czPf", a, "-C", (d / "inner").string(), "../" + kLong};
     },
     "../" + kLong},
    {"long member name with .. (pax record)",
     [](const fs::path& d, const std::string& a) -> Command {
         fs::create_directories(d / "inner");
         write_file(d / kLong, "x");
         return {"tar", "--format=pax", "-czPf", a, "-C", (d / "inner").string(), "../" + kLong};
     },
     "../" + kLong},
    {"link leading out of the directory",
     [](const fs::path& d, const std::string& a) -> Command {
         make_package(d);
         // Two steps up from package/bin reach the top of the bundle; the third one leaves it.
         fs::create_symlink("../../../etc/passwd", d / "package/bin/evil");
         // package.json comes first and is acceptable, so the error has to name the link and not
         // simply the first member.
         return {"tar", "-czf", a, "-C", d.string(), "package/package.json", "package/bin/evil"};
     },
     "package/bin/evil"},
    {"absolute link",
     [](const fs::path& d, const std::string& a) -> Command {
         make_package(d);
         fs::create_symlink("/etc", d / "package/etc");
         return {"tar", "-czf", a, "-C", d.string(), "package/etc"};
     },
     "package/etc"},
    {"link whose way out runs through another link",
     [](const fs::path& d, const std::string& a) -> Command {
         fs::create_symlink(".", d / "here");
         // Read as text, "here/.." cancels out to the directory itself. Followed on disk, "here"
         // leads to "." and the ".." after it then leaves the directory, so the check has to
         // resolve links it has already listed.
         fs::create_symlink("here/..", d / "up");
         return {"tar", "-czf", a, "-C", d.string(), "here", "up"};
     },
     "up"},
    {"member written through one of the archive's links",
     [](const fs::path& d, const std::string& a) -> Command {
         fs::create_directories(d / "one");
         fs::create_directories(d / "two/pkg");
         // The two trees give "pkg" two kinds: a link in one, a real folder in two. Packed one
         // after the other, they make an archive whose file would be written through the link.
         fs::create_symlink("elsewhere", d / "one/pkg");
         write_file(d / "two/pkg/file", "x");
         return {"tar", "-czf", a, "-C", (d / "one").string(), "pkg", "-C", (d / "two").string(), "pkg/file"};
     },
     "pkg/file"},
    {"device file",
     [](const fs::path&, const std::string& a) -> Command {
         // The transform gives the device a plain relative name, so its kind is the only reason to
         // refuse it. -P keeps the leading slash in line with the pattern.
         return {"tar", "-czPf", a, "--transform", "s,^/dev/,package/,", "/dev/null"};
     },
     "package/null"},
    {"FIFO",
     [](const fs::path& d, const std::string& a) -> Command {
         // tar records a FIFO without opening it, so packing does not wait for a writer.
         run_ok({"mkfifo", (d / "pipe").string()});
         return {"tar", "-czf", a, "-C", d.string(), "pipe"};
     },
     "pipe"},
};

TEST(ArchiveCheck, RefusesMembersThatLeaveTheBundleDirectory) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        TempDir tree;
        TempDir out;
        const std::string archive = (out / "bundle.tar.gz").string();
        run_ok(c.build(tree.path(), archive));
        const Status checked = check_bundle_archive(read_file(archive));
        if (c.refused.empty()) {
            EXPECT_TRUE(checked.ok()) << checked.error();
        } else {
            // A wrongly accepted archive ends the whole test here, because error() has a meaning
            // only on failure; the trace names the case.
            ASSERT_FALSE(checked.ok());
            // The whole text is compared, so naming an additional or a different member fails too,
            // for example "here" in place of "up".
            EXPECT_EQ(checked.error(), "Bundle enthält unzulässige Einträge: " + replace_dir(c.refused, tree.path()));
        }
    }
}

TEST(ArchiveCheck, ListsMembersWithTheirKindAndLinkTarget) {
    TempDir tree;
    TempDir out;
    make_package(tree.path());
    fs::create_symlink("../lib/tool.js", tree / "package/bin/tool");
    const std::string archive = (out / "bundle.tar.gz").string();
    // "package" itself is not an argument and so gets no entry. tar writes a folder before its
    // contents and keeps the order of the arguments, which fixes the indexes below.
    run_ok({"tar", "-czf", archive, "-C", tree.path().string(), "package/bin", "package/package.json"});
    auto members = list_tar_gz(read_file(archive));
    ASSERT_TRUE(members.ok()) << members.error();
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].name, "package/bin/");
    // In the tar format, type '5' is a directory and '2' a symbolic link.
    EXPECT_EQ((*members)[0].type, '5');
    EXPECT_EQ((*members)[1].name, "package/bin/tool");
    EXPECT_EQ((*members)[1].type, '2');
    EXPECT_EQ((*members)[1].link, "../lib/tool.js");
    EXPECT_EQ((*members)[2].name, "package/package.json");
}

TEST(ArchiveCheck, RefusesWhatIsNoReadableTarGz) {
    TempDir tree;
    TempDir out;
    make_package(tree.path());
    const std::string archive = (out / "bundle.tar.gz").string();
    run_ok({"tar", "-czf", archive, "-C", tree.path().string(), "package"});
    const std::string whole = read_file(archive);
    const std::string cases[] = {
        "<!DOCTYPE html><html>404</html>",  // an error page instead of the archive
        whole.substr(0, whole.size() / 2),  // cut off
    };
    for (const auto& bytes : cases) {
        const Status checked = check_bundle_archive(bytes);
        ASSERT_FALSE(checked.ok());
        // rfind with position 0 succeeds only for a prefix; the reason after it may differ between
        // the two inputs.
        EXPECT_EQ(checked.error().rfind("Bundle-Archiv nicht lesbar: ", 0), 0u) << checked.error();
    }
    // Bytes after the gzip data are not read at all: the members are those of the archive, for the
    // check as for the extraction. An uncompressed tar is no bundle.
    auto trailing = list_tar_gz(whole + "trailing bytes");
    auto plain = list_tar_gz(whole);
    // Both results must hold a listing before they are dereferenced.
    ASSERT_TRUE(trailing.ok() && plain.ok());
    EXPECT_EQ(trailing->size(), plain->size());
    run_ok({"tar", "-cf", (out / "plain.tar").string(), "-C", tree.path().string(), "package"});
    EXPECT_EQ(check_bundle_archive(read_file(out / "plain.tar")).error(),
              "Bundle-Archiv nicht lesbar: nicht gzip-komprimiert");
}

}  // namespace
}  // namespace velmora
