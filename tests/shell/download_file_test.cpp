// Download folder, safe and numbered names, exclusive reservation in a real folder, and which URLs
// count as files our pages hand out.
#include "shell/app_uri.hpp"
#include "shell/download_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The std::string fill constructor repeats a single byte, while a piece such as "ä" takes two in
// UTF-8.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct NameCase {
    const char* what;
    std::string in;
    std::string out;
};

TEST(DownloadName, SafeNameIsOneHarmlessEntry) {
    // For "../../etc/passwd" each slash becomes "_" and the leading dots go, which leaves
    // "_.._etc_passwd". Names with nothing left become "download". Cutting shortens the stem and
    // keeps the extension: 250 + 5 = 255 bytes for ".json", and 125 * 2 + 4 = 254 for the umlauts,
    // where one more would make 256. The invalid UTF-8 literal is split because "\xffb" would be
    // read as one longer hex escape.
    const NameCase cases[] = {
        {"plain", "monitor-log.json", "monitor-log.json"},
        {"path segments", "../../etc/passwd", "_.._etc_passwd"},
        {"hidden file", ".bashrc", "bashrc"},
        {"empty", "", "download"},
        {"dots only", "..", "download"},
        {"blanks and dots", " . ", "download"},
        {"surrounding blanks", "  report.txt  ", "report.txt"},
        {"control characters", "a\tb\nc\x7f.txt", "abc.txt"},
        {"bidi override", "rechnung\u202Etxt.exe", "rechnungtxt.exe"},
        {"invalid UTF-8", std::string("a\xff") + "b.txt", std::string("a\uFFFD") + "b.txt"},
        {"long ASCII keeps the extension", std::string(300, 'x') + ".json", std::string(250, 'x') + ".json"},
        // 200 two-byte characters: cut at a character boundary, 125 of them fit before ".txt".
        {"long UTF-8", repeat("ä", 200) + ".txt", repeat("ä", 125) + ".txt"},
    };
    for (const auto& c : cases) {
        const std::string name = safe_download_name(c.in);
        EXPECT_EQ(name, c.out) << c.what;
        // The limit is in bytes, not characters, which matters for the umlaut row.
        EXPECT_LE(name.size(), kMaxFileNameBytes) << c.what;
    }
}

TEST(DownloadName, NumberGoesBeforeTheExtension) {
    struct Case {
        std::string name;
        unsigned n;
        std::string out;
    };
    // Number 0 leaves the name alone. ".tar.gz" moves as one extension, whereas a trailing dot,
    // ".0 final" and the overlong ending count as part of the name, so the number goes last. In
    // the long row " (12)" needs 5 bytes, so the stem shrinks from 250 to 245 and the total stays
    // at 255.
    const Case cases[] = {
        {"monitor-log.json", 0, "monitor-log.json"},
        {"monitor-log.json", 1, "monitor-log (1).json"},
        {"monitor-log.txt", 12, "monitor-log (12).txt"},
        {"backup.tar.gz", 2, "backup (2).tar.gz"},
        {"README", 1, "README (1)"},
        {"notes 2.0 final", 1, "notes 2.0 final (1)"},
        {"archive.", 3, "archive. (3)"},
        {"data.verylongextension-beyond", 1, "data.verylongextension-beyond (1)"},
        {std::string(250, 'x') + ".json", 12, std::string(245, 'x') + " (12).json"},
    };
    for (const auto& c : cases) {
        const std::string name = numbered_download_name(c.name, c.n);
        EXPECT_EQ(name, c.out) << c.name << " #" << c.n;
        EXPECT_LE(name.size(), kMaxFileNameBytes) << c.name;
    }
}

// The redirect wins if it is non-empty, then the desktop's folder if it is an absolute path. Null,
// empty and relative desktop folders all end at Downloads under home.
TEST(DownloadFolder, RedirectThenDesktopFolderThenHomeDownloads) {
    const fs::path home = "/home/u";
    EXPECT_EQ(download_folder(std::string("/tmp/dl"), "/home/u/Herunterladen", home), "/tmp/dl");
    EXPECT_EQ(download_folder(std::string(), "/home/u/Herunterladen", home), "/home/u/Herunterladen");
    EXPECT_EQ(download_folder(std::nullopt, "/home/u/Herunterladen", home), "/home/u/Herunterladen");
    EXPECT_EQ(download_folder(std::nullopt, nullptr, home), "/home/u/Downloads");
    EXPECT_EQ(download_folder(std::nullopt, "", home), "/home/u/Downloads");
    EXPECT_EQ(download_folder(std::nullopt, "relativ", home), "/home/u/Downloads");
}

class ReserveDownload : public ::testing::Test {
protected:
    // A file that cannot be opened also reads as an empty string, so comparing with "" would not
    // prove that it exists; the tests compare with text they wrote.
    static std::string contents(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Must stay declared before dir_, which is initialised from it; members are initialised in
    // declaration order.
    velmora::testing::TempDir scratch_;
    fs::path dir_ = scratch_.path();
};

TEST_F(ReserveDownload, EachReservationGetsAFreshEmptyFileAndNothingIsOverwritten) {
    { std::ofstream(dir_ / "monitor-log (1).json") << "alt"; }
    // The plain name is free and goes to the first call. The second finds it taken, finds "(1)"
    // taken by the file written above, and gets "(2)"; the third gets "(3)".
    auto first = reserve_download_file(dir_, "monitor-log.json");
    auto second = reserve_download_file(dir_, "monitor-log.json");
    auto third = reserve_download_file(dir_, "monitor-log.json");
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_EQ(*first, dir_ / "monitor-log.json");
    EXPECT_EQ(*second, dir_ / "monitor-log (2).json");
    EXPECT_EQ(*third, dir_ / "monitor-log (3).json");
    // file_size throws for a missing path, so this also proves that the reserved files exist on
    // disk.
    for (const auto& p : {*first, *second, *third}) EXPECT_EQ(fs::file_size(p), 0u) << p;
    EXPECT_EQ(contents(dir_ / "monitor-log (1).json"), "alt");
}

TEST_F(ReserveDownload, ALinkUnderTheNameIsSkippedNotFollowed) {
    const fs::path target = dir_ / "elsewhere.txt";
    fs::create_symlink(target, dir_ / "notes.txt");  // dangling: O_CREAT alone would make its target
    // The link occupies the name although its target does not exist, so the reservation has to
    // move on to number 1.
    auto reserved = reserve_download_file(dir_, "notes.txt");
    ASSERT_TRUE(reserved.ok()) << reserved.error();
    EXPECT_EQ(*reserved, dir_ / "notes (1).txt");
    // Nothing was created through the link, and the check below shows that the link itself was not
    // replaced.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(dir_ / "notes.txt"));
}

TEST_F(ReserveDownload, MissingFolderIsCreatedAndAFileInItsPlaceFails) {
    // Two missing levels are created in one call. The requested name is cleaned on the way:
    // "../x.json" becomes "_x.json" and so stays inside the folder.
    auto nested = reserve_download_file(dir_ / "a" / "b", "../x.json");
    ASSERT_TRUE(nested.ok()) << nested.error();
    EXPECT_EQ(*nested, dir_ / "a" / "b" / "_x.json");

    { std::ofstream(dir_ / "datei") << "x"; }
    // A regular file stands where the folder should be. The call must report that as an error and,
    // as the last check shows, leave the file's content alone.
    auto blocked = reserve_download_file(dir_ / "datei", "x.json");
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error().find("Download-Ordner"), std::string::npos) << blocked.error();
    EXPECT_EQ(contents(dir_ / "datei"), "x");
}

TEST(AppUri, DownloadSourcesAreOurBlobsAndDataUrls) {
    struct Case {
        const char* uri;
        bool own;
    };
    // For a blob the origin after "blob:" decides, with the same strict end of the host name as
    // for pages. Data URLs carry their content and have no origin to compare. An ordinary page
    // address of the app is not a download source.
    const Case cases[] = {
        {"blob:velmora://app/6f1c2a4e-0000-4000-8000-000000000000", true},
        {"data:application/json;charset=utf-8,%7B%7D", true},
        {"blob:velmora://app.evil/6f1c", false},
        {"blob:velmora://appx/6f1c", false},
        {"blob:https://example.org/6f1c", false},
        {"blob:", false},
        {"velmora://app/", false},
        {"https://example.org/monitor-log.json", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_download_source(c.uri), c.own) << c.uri;
}

}  // namespace
}  // namespace velmora
