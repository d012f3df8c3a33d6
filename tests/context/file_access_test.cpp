// File access for mentions: whole-file cut, line ranges, refused non-regular files, path
// resolution, and the fuzzy search's scoring, skip rules, walk limit and loop safety.
#include "context/file_access.hpp"
#include "context_fixture.hpp"
#include "db/settings_commands.hpp"
#include "core/unicode.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <set>

namespace velmora {
namespace {

using context::fuzzy_search_files;
using context::read_file_content;
using context::score_file_name;
using testing_context::ContextDbTest;
using testing_context::TempDir;

// Checks reading a file for a mention and finding one by a loose name. A read returns the whole
// file or a line range, cut at 50000 bytes with this note added after the cut, and refuses
// non-regular files and invalid UTF-8 it comes across. The search walks a directory tree, scores
// file names against the query and returns the best ten with their paths. The functions are tested
// directly on temp directories; the command tests take their base directory from the stored
// working_dir setting.
const std::string kCut = "\n... (abgeschnitten bei 50KB)";

// The limit is inclusive: 50000 bytes come back untouched, one more brings the cut. With 49999
// bytes before "ä" its second byte would be number 50001, so the character is dropped whole and
// 49999 bytes remain before the note.
TEST(ReadFile, WholeFileCutAtFiftyKilobytesOnACharacterBoundary) {
    TempDir d;
    struct Case {
        std::string content;
        std::string expected;
    };
    const std::string a50000(50000, 'a');
    const std::string a49999(49999, 'a');
    const Case cases[] = {
        {a50000, a50000},
        {a50000 + "b", a50000 + kCut},
        {a49999 + "ä", a49999 + kCut},  // "ä" occupies bytes 49999 and 50000 (0-based)
        {a49999 + "äb", a49999 + kCut},
        {"", ""},
        {"zeile\r\n", "zeile\r\n"},
    };
    for (const auto& c : cases) {
        auto p = d.write("f.txt", c.content);
        auto r = read_file_content(p.string(), std::nullopt);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected) << c.content.size();
    }
}

TEST(ReadFile, LineRanges) {
    TempDir d;
    const auto three = d.write("three.txt", "eins\r\nzwei\ndrei\n").string();
    struct Case {
        std::string range;
        std::string expected;
    };
    const Case cases[] = {
        {"5", ""},
        {"2-2", "zwei"},
        {"3-2", ""},
        {"0", "eins"},
        {"1", "eins"},
        {"x-2", "eins\nzwei"},
        {"-", "eins\nzwei\ndrei"},
        {"1-", "eins\nzwei\ndrei"},
        {"-2", "eins\nzwei"},
        {"2-99", "zwei\ndrei"},
        {"+2-+3", "zwei\ndrei"},
        {"2-3-1", "zwei\ndrei"},
        {"4-", ""},
        {"99999999999999999999-1", "eins"},
        {"3-x", "drei"},
    };
    for (const auto& c : cases) {
        auto r = read_file_content(three, c.range);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected) << c.range;
    }
    // A last line without a line break keeps a trailing "\r".
    const auto tail = d.write("tail.txt", "a\nb\r").string();
    EXPECT_EQ(*read_file_content(tail, std::string("2")), "b\r");
}

TEST(ReadFile, LineRangeReplyCutAtFiftyKilobytesOnACharacterBoundary) {
    TempDir d;
    struct Case {
        const char* what;
        std::string content;
        std::string range;
        std::string expected;
    };
    const std::string a25000(25000, 'a'), a49999(49999, 'a'), a50000(50000, 'a');
    // The limit applies to the joined reply. 49995 + 1 line break + 4 bytes is exactly 50000 and
    // stays; 25000 + 1 + 25000 is 50001, so the second line loses one byte. A "\r" before a line
    // break is removed before counting, but one at the end of the file counts: 5 + 49995 + 1
    // passes the limit. Skipped lines cost nothing.
    const Case cases[] = {
        {"one long line", std::string(60000, 'x') + "\nende", "1-2", std::string(50000, 'x') + kCut},
        {"joined exactly 50000", std::string(49995, 'a') + "\nbcde\nf", "1-2", std::string(49995, 'a') + "\nbcde"},
        {"the joining line break passes it", a25000 + "\n" + a25000, "1-",
         a25000 + "\n" + std::string(24999, 'a') + kCut},
        {"character across the limit", a49999 + "äz", "1", a49999 + kCut},
        {"removed \\r keeps it whole", a50000 + "\r\nzwei", "1", a50000},
        {"kept \\r passes it", "eins\n" + std::string(49995, 'a') + "\r", "1-",
         "eins\n" + std::string(49995, 'a') + kCut},
        {"lines before the range", "kurz\n" + std::string(60000, 'b'), "2", std::string(50000, 'b') + kCut},
    };
    for (const auto& c : cases) {
        auto p = d.write("range.txt", c.content);
        auto r = read_file_content(p.string(), c.range);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(r->size(), c.expected.size()) << c.what;
        EXPECT_EQ(*r, c.expected) << c.what;
    }
    // Reading stops at the cut: bytes past it are never read (here they are not even UTF-8).
    const auto p = d.write("stops.txt", std::string(200000, 'y') + "\xff\n").string();
    auto r = read_file_content(p, std::string("1"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, std::string(50000, 'y') + kCut);
}

TEST(ReadFile, LinesSplitAcrossReadChunks) {
    TempDir d;
    // Lines and a multi-byte character that straddle the 64 KiB read boundary.
    std::string content(65535, 'a');
    // "ö" takes offsets 65535 and 65536, one byte in each chunk. Checking each chunk by itself
    // would find invalid UTF-8 in both.
    content += "ö\nzweite Zeile\n";
    const auto p = d.write("chunks.txt", content).string();
    EXPECT_EQ(*read_file_content(p, std::string("2")), "zweite Zeile");
    EXPECT_EQ(*read_file_content(p, std::string("1")), std::string(50000, 'a') + kCut);
}

// Ranged and whole reads must give the same message for each path. For bad.txt the range "1" is
// complete after 4 bytes, yet the read fails: unless the cut stops it, the file is checked to its
// end.
TEST(ReadFile, Failures) {
    TempDir d;
    // The bad byte sits in a later read chunk, past the range's line.
    const auto bad = d.write("bad.txt", "kurz\n" + std::string(70000, 'a') + "\xff").string();
    const auto truncated = d.write("trunc.txt", "abc\xc3").string();
    ::mkfifo((d.path() / "fifo").c_str(), 0600);
    const auto named = d.write("hostname", "anderer Inhalt").string();
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {(d.path() / "missing.txt").string(), "Datei lesen fehlgeschlagen: No such file or directory (os error 2)"},
        {d.path().string(), "Datei lesen fehlgeschlagen: Is a directory (os error 21)"},
        {bad, "Datei lesen fehlgeschlagen: Datei enthält kein gültiges UTF-8"},
        {truncated, "Datei lesen fehlgeschlagen: Datei enthält kein gültiges UTF-8"},
        {(d.path() / "fifo").string(), "Datei lesen fehlgeschlagen: Keine reguläre Datei"},
        {"/dev/zero", "Datei lesen fehlgeschlagen: Keine reguläre Datei"},
        // Cut at the NUL the path would name another file.
        {named + std::string("\0.txt", 5), "Datei lesen fehlgeschlagen: Pfad enthält ein NUL-Zeichen"},
    };
    for (const auto& c : cases) {
        // A FIFO without a writer or an endless device must be refused, not waited on or read.
        auto fut = std::async(std::launch::async, [&] { return read_file_content(c.path, std::string("1")); });
        ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.path;
        auto r = fut.get();
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.expected);
        auto whole = read_file_content(c.path, std::nullopt);
        EXPECT_EQ(whole.ok() ? std::string("ok") : whole.error(), c.expected);
    }
}

class FileCommandTest : public ContextDbTest {
protected:
    void set_working_dir(const std::string& d) {
        ASSERT_TRUE(call(&cmd_set_setting, {{"key", "working_dir"}, {"value", d}}, "set_setting").ok());
    }
};

// A relative path is joined to working_dir, an absolute one ignores it. The error repeats the path
// as it was given, and a null lineRange means the whole file, so the final line break survives.
TEST_F(FileCommandTest, ResolveAndReadThroughTheCommands) {
    TempDir work;
    work.write("src/x.rs", "fn main() {}\n");
    set_working_dir(work.path().string());
    EXPECT_EQ(value(call(&cmd_resolve_file_path, {{"relativePath", "src/x.rs"}})), (work.path() / "src/x.rs").string());
    EXPECT_EQ(value(call(&cmd_resolve_file_path, {{"relativePath", "/etc/hostname"}})), "/etc/hostname");
    auto missing = call(&cmd_resolve_file_path, {{"relativePath", "src/y.rs"}});
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.text(), "Datei nicht gefunden: src/y.rs");
    EXPECT_EQ(value(call(&cmd_read_file_content,
                         {{"filePath", (work.path() / "src/x.rs").string()}, {"lineRange", nullptr}})),
              "fn main() {}\n");
    EXPECT_EQ(value(call(&cmd_fuzzy_search_files, {{"query", "x"}}))[0]["full_path"],
              (work.path() / "src/x.rs").string());
}

TEST_F(FileCommandTest, PathsWithANulByteNameNothing) {
    // Cut at the NUL, each of these would name an existing file or directory.
    TempDir work;
    work.write("src/x.rs", "fn main() {}\n");
    set_working_dir(work.path().string());
    const std::string relative = std::string("src/x.rs\0.txt", 14);
    auto resolved = call(&cmd_resolve_file_path, {{"relativePath", relative}});
    EXPECT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.text(), "Datei nicht gefunden: " + relative);
    auto read = call(&cmd_read_file_content,
                     {{"filePath", (work.path() / "src/x.rs").string() + std::string("\0", 1)}, {"lineRange", "1"}});
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.text(), "Datei lesen fehlgeschlagen: Pfad enthält ein NUL-Zeichen");
    // A base directory with a NUL gives an empty result, where the two commands above give an
    // error.
    set_working_dir(work.path().string() + std::string("\0/anderswo", 10));
    EXPECT_EQ(value(call(&cmd_fuzzy_search_files, {{"query", "x"}})), Json::array());
}

TEST(FuzzyScore, PartExamplesAndRules) {
    auto score = [](std::string_view name, std::string_view query) {
        return score_file_name(unicode::decode(unicode::to_lower_full(name)),
                               unicode::decode(unicode::to_lower_full(query)));
    };
    // The numbers fit this sum: 25 for a match on the first character, 15 for one right after the
    // previous match, 10 for one further on, 10 more after a separator, minus the characters by
    // which the name is longer than the query. "main.rs" gives 25 + 3 * 15 - 3 = 67, "domain.rs"
    // 10 + 3 * 15 - 5 = 50.
    EXPECT_EQ(score("main.rs", "main"), 67);
    EXPECT_EQ(score("domain.rs", "main"), 50);
    EXPECT_EQ(score("Main.RS", "MAIN"), 67);
    EXPECT_EQ(score("a_b", "ab"), 25 + 10 + 10 - 1);  // separator bonus
    EXPECT_EQ(score("abc", ""), std::nullopt);
    EXPECT_EQ(score("", "a"), std::nullopt);
    EXPECT_EQ(score("nima", "main"), std::nullopt);          // out of order
    // 10 - 101 is far below zero; the score is held at 1.
    EXPECT_EQ(score("xa" + std::string(100, 'y'), "a"), 1);  // floor of the length penalty
    EXPECT_EQ(score("äbc", "Ä"), 25 - 2);                    // lengths count characters, not bytes
}

class FuzzyTree : public ::testing::Test {
protected:
    std::vector<std::string> paths(std::string_view query) {
        std::vector<std::string> out;
        for (const auto& m : fuzzy_search_files(tree.path().string(), query)) out.push_back(m.path);
        return out;
    }
    TempDir tree;
};

TEST_F(FuzzyTree, SkippedDirectoriesHiddenFilesAndOrder) {
    // Directory names are matched with their case, so Build is walked and build is not. A leading
    // dot hides a directory but not a file: .git and .hidden are skipped, .main.rs is found.
    for (const char* p :
         {"src/main.rs", "lib/domain.rs", "node_modules/x/main.rs", "build/main.rs", ".git/main.rs", ".hidden/main.rs",
          "Build/main.js", "dist/main.rs", "target/main.rs", "vendor/main.rs", "__pycache__/main.rs", ".main.rs"})
        tree.write(p, "x");
    const auto found = fuzzy_search_files(tree.path().string(), "main");
    // The two files with 67 points can come in either order, as the directory listing decides; the
    // multiset ignores order and still shows a file found twice.
    std::multiset<std::string> got;
    for (const auto& m : found) got.insert(m.path);
    EXPECT_EQ(got, (std::multiset<std::string>{"src/main.rs", "Build/main.js", "lib/domain.rs", ".main.rs"}));
    // Best score first (67, 67, 61, 50); the record carries name, path and full path in that order.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].score, 67);
    EXPECT_EQ(found[1].score, 67);
    // The leading dot counts as a separator: 10 + 10 + 3 * 15 - 4 = 61.
    EXPECT_EQ(found[2].path, ".main.rs");
    EXPECT_EQ(found[2].score, 61);
    EXPECT_EQ(found[3].path, "lib/domain.rs");
    EXPECT_EQ(dump_json(OrderedJson(found[0])).rfind(R"({"name":)", 0), 0u);
    EXPECT_EQ(
        dump_json(OrderedJson(found[0])),
        dump_json(OrderedJson{{"name", found[0].name}, {"path", found[0].path}, {"full_path", found[0].full_path}}));
    EXPECT_TRUE(paths("").empty());
    EXPECT_TRUE(fuzzy_search_files((tree.path() / "missing").string(), "main").empty());
}

TEST_F(FuzzyTree, EqualScoresKeepTheWalkOrderAndTheReplyHoldsTen) {
    // Numbers below 10 give names of 8 characters and 25 - 7 = 18 points; the other five have 9
    // characters and 17 points, so the reply is exactly the ten short names.
    for (int i = 0; i < 15; ++i) tree.write("d/f" + std::to_string(i % 10) + "_" + std::to_string(i) + ".txt", "x");
    const auto found = fuzzy_search_files(tree.path().string(), "f");
    ASSERT_EQ(found.size(), 10u);
    // All 15 names score alike except for their lengths: the walk order decides among equals, which
    // is the directory listing's order.
    std::vector<std::string> listing;
    for (DIR* d = ::opendir((tree.path() / "d").c_str()); d;) {
        const dirent* e = ::readdir(d);
        if (!e) {
            ::closedir(d);
            break;
        }
        if (e->d_name[0] != '.') listing.push_back(e->d_name);
    }
    // The stable sort by length repeats the ranking by score, while names of one length keep the
    // order readdir gave them.
    std::stable_sort(listing.begin(), listing.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].name, listing[i]) << i;
}

TEST_F(FuzzyTree, SymlinkLoopsEndAndEachDirectoryIsWalkedOnce) {
    tree.write("real/target.txt", "x");
    // a, b and up all lead back to the base, which is already visited, so target.txt appears once
    // and under its real path. Without that check the walk would enter a/a/a again and again.
    std::filesystem::create_directory_symlink(".", tree.path() / "a");
    std::filesystem::create_directory_symlink(".", tree.path() / "b");
    std::filesystem::create_directory_symlink("..", tree.path() / "real" / "up");
    std::filesystem::create_symlink("nowhere", tree.path() / "broken.txt");  // a dangling link is a file
    auto fut = std::async(std::launch::async, [&] { return paths("t"); });
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto found = fut.get();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"broken.txt", "real/target.txt"}));
}

TEST_F(FuzzyTree, WalkStopsBeforeTheNextDirectoryOnceFiveThousandFilesAreCounted) {
    // The base holds 4999 files and one directory with 3 more: that directory is read to its end
    // (the count passes 5000 inside it), and the nested one after it is never opened.
    for (int i = 0; i < 4999; ++i) tree.write("f" + std::to_string(i), "");
    tree.write("sub/zz1.txt", "");
    tree.write("sub/zz2.txt", "");
    tree.write("sub/zz3.txt", "");
    tree.write("sub/deeper/zz4.txt", "");
    // None of the 4999 base files matches "zz", so the limit counts files seen, not hits. sub is
    // opened at 4999, and its three files bring the count to 5002.
    auto found = paths("zz");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"sub/zz1.txt", "sub/zz2.txt", "sub/zz3.txt"}));
}

TEST_F(FuzzyTree, NonUtf8NamesAreShownWithReplacementCharacters) {
    // 0xE9 followed by a dot is not valid UTF-8. The file is still found, and both name and path
    // show U+FFFD, the bytes EF BF BD, in its place.
    tree.write(std::string("caf\xe9.txt"), "x");
    const auto found = fuzzy_search_files(tree.path().string(), "caf");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(found[0].path, "caf\xEF\xBF\xBD.txt");
}

}  // namespace
}  // namespace velmora
