// Serving the embedded UI: path lookup, route fallback, MIME types and brotli decoding, over a
// small table built here and over the table generated from the real UI build.
#include "shell/ui_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Makes the brotli data the asset table expects. The buffer starts at the encoder's upper bound
// plus some slack; size goes in as the capacity and comes back as the bytes written, so the string
// must be cut to it afterwards. Left uncut, it would carry trailing zero bytes into the table.
std::string compress(const std::string& raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
    std::size_t size = out.size();
    const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                          reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// An asset table like the generated one; the deque keeps the strings it points into in place.
class Table {
public:
    // Records the length of the uncompressed content, the size that decoding must reproduce.
    Table& add(std::string path, std::string mime, const std::string& content) {
        return add_raw(std::move(path), std::move(mime), compress(content), content.size());
    }
    // Takes the compressed bytes and the claimed size separately, so that a test can make them
    // disagree or pass data that is not brotli.
    Table& add_raw(std::string path, std::string mime, std::string brotli, std::size_t size) {
        // These references are still used after the following emplace_back calls. A deque leaves
        // existing elements in place when it grows at the end; a vector could move them and
        // invalidate both the references and the earlier entries of assets_.
        const auto& p = text_.emplace_back(std::move(path));
        const auto& m = text_.emplace_back(std::move(mime));
        const auto& b = text_.emplace_back(std::move(brotli));
        assets_.push_back({p, m, reinterpret_cast<const unsigned char*>(b.data()), b.size(), size});
        return *this;
    }
    // Valid while the table lives and until the next add, which may move the entries of assets_.
    std::span<const EmbeddedAsset> span() const { return assets_; }

private:
    std::deque<std::string> text_;
    std::vector<EmbeddedAsset> assets_;
};

const std::string kIndex = "<!doctype html><html lang=\"de\"><title>Velmora</title></html>";
const std::string kScript = "export const gruß = 'Grüße';";
const std::string kStyle = "body{color:#e0e0e0}";

// Returning the table by value keeps its entries valid, because moving a deque leaves its strings
// where they are. A copied table would have entries that still point into the strings of the
// source.
Table sample_ui() {
    Table t;
    t.add("/index.html", "text/html; charset=utf-8", kIndex)
        .add("/_app/immutable/index-1a2b.js", "text/javascript", kScript)
        .add("/_app/immutable/index-3c4d.css", "text/css", kStyle);
    return t;
}

TEST(UiAssets, PathsMapToFilesRoutesOrNotFound) {
    const Table ui = sample_ui();
    struct Case {
        const char* path;
        int status;
        const std::string* body;  // nullptr for 404
        const char* mime;
    };
    // The rows fit one rule. Query and fragment are cut off and an exact key wins; otherwise a dot
    // in the last segment means a missing file and 404, and no dot means a route and index.html.
    // So /../../etc/passwd ends in passwd and gets the index page, while the path with %2f is not
    // decoded, stays one segment ending in .txt and gets 404. A trailing slash leaves an empty
    // last segment, hence a route.
    const Case cases[] = {
        // Routes of the single-page app get index.html.
        {"/", 200, &kIndex, "text/html; charset=utf-8"},
        {"", 200, &kIndex, "text/html; charset=utf-8"},
        {"/index.html", 200, &kIndex, "text/html; charset=utf-8"},
        {"/chat-window", 200, &kIndex, "text/html; charset=utf-8"},
        {"/presentation", 200, &kIndex, "text/html; charset=utf-8"},
        {"/chat-window/", 200, &kIndex, "text/html; charset=utf-8"},
        {"/any/deeper/route", 200, &kIndex, "text/html; charset=utf-8"},
        {"/_app/immutable", 200, &kIndex, "text/html; charset=utf-8"},
        {"/presentation?slide=2#top", 200, &kIndex, "text/html; charset=utf-8"},
        // Files by exact key, query and fragment ignored.
        {"/_app/immutable/index-1a2b.js", 200, &kScript, "text/javascript"},
        {"/_app/immutable/index-1a2b.js?v=3", 200, &kScript, "text/javascript"},
        {"/_app/immutable/index-1a2b.js#x", 200, &kScript, "text/javascript"},
        {"_app/immutable/index-3c4d.css", 200, &kStyle, "text/css"},
        // Missing files are 404, never index.html.
        {"/favicon.ico", 404, nullptr, nullptr},
        {"/_app/immutable/index-9999.js", 404, nullptr, nullptr},
        {"/INDEX.HTML", 404, nullptr, nullptr},
        {"/_app/immutable/INDEX-1a2b.js", 404, nullptr, nullptr},
        {"//index.html", 404, nullptr, nullptr},
        {"/_app/immutable/index-1a2b.js/", 200, &kIndex, "text/html; charset=utf-8"},
        // Nothing escapes the table: dot segments are just keys that do not exist.
        {"/../index.html", 404, nullptr, nullptr},
        {"/_app/../index.html", 404, nullptr, nullptr},
        {"/../../etc/passwd", 200, &kIndex, "text/html; charset=utf-8"},
        {"/..%2f..%2fetc%2fhosts.txt", 404, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ServedAsset served = serve_ui_path(c.path, ui.span());
        EXPECT_EQ(served.status, c.status);
        // Rows without a body leave the error text open and merely require that it is not the
        // start page.
        if (c.body) {
            EXPECT_EQ(served.body, *c.body);
            EXPECT_EQ(served.mime_type, c.mime);
        } else {
            EXPECT_NE(served.body, kIndex);
        }
    }
}

// Adding /window.html changes the fallback: routes other than the main one now get that page,
// while the empty path, / and /index.html keep the start page. A query does not turn / into
// another route. The previous test covers the same routes without a window page, where they fall
// back to index.html.
TEST(UiAssets, OnlyTheMainRouteGetsTheStartPageWhenAWindowPageExists) {
    const std::string window_page = "<!doctype html><html lang=\"de\"><div id=\"app\"></div></html>";
    Table ui = sample_ui();
    ui.add("/window.html", "text/html; charset=utf-8", window_page);
    const std::pair<const char*, const std::string*> cases[] = {
        {"/", &kIndex},
        {"", &kIndex},
        {"/?x=1", &kIndex},
        {"/index.html", &kIndex},
        {"/chat-window", &window_page},
        {"/chat-window/", &window_page},
        {"/presentation?slide=2#top", &window_page},
        {"/any/deeper/route", &window_page},
        {"/window.html", &window_page},
    };
    for (const auto& [path, body] : cases) {
        SCOPED_TRACE(path);
        const ServedAsset served = serve_ui_path(path, ui.span());
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.body, *body);
    }
}

TEST(UiAssets, DecodesBinaryAndEmptyFilesExactly) {
    std::string binary;
    // All 256 byte values three times over, 768 bytes, including NUL and bytes that are not valid
    // UTF-8. Decoding that stopped at a NUL or treated the data as text would show in the
    // comparison.
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
    Table t;
    t.add("/icon.png", "image/png", binary).add("/empty.txt", "text/plain; charset=utf-8", "");

    const ServedAsset png = serve_ui_path("/icon.png", t.span());
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.mime_type, "image/png");
    EXPECT_EQ(png.body, binary);

    // An empty file is still a file: its brotli stream has bytes, its decoded size is 0, and the
    // answer is 200 rather than 404 or 500.
    const ServedAsset empty = serve_ui_path("/empty.txt", t.span());
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
}

TEST(UiAssets, CorruptOrMissizedDataIsAnErrorNotAFile) {
    const std::string content = "console.log('ok');";
    std::string truncated = compress(content);
    // Cuts the stream in half, so it begins as valid brotli but never reaches its end.
    truncated.resize(truncated.size() / 2);
    Table t;
    // Four ways to fail: no brotli at all, a stream that ends early, and two intact streams whose
    // table size is wrong. The content has 18 bytes, so the table claims 17 for longer.js and 19
    // for shorter.js; decoding must match exactly, not merely fit.
    t.add_raw("/garbage.js", "text/javascript", "not brotli at all", content.size())
        .add_raw("/truncated.js", "text/javascript", truncated, content.size())
        .add_raw("/longer.js", "text/javascript", compress(content), content.size() - 1)
        .add_raw("/shorter.js", "text/javascript", compress(content), content.size() + 1);
    for (const char* path : {"/garbage.js", "/truncated.js", "/longer.js", "/shorter.js"}) {
        SCOPED_TRACE(path);
        const ServedAsset served = serve_ui_path(path, t.span());
        // The path is known, so the answer is 500 instead of 404, and the script type is withheld
        // so that the error text is not labelled as JavaScript.
        EXPECT_EQ(served.status, 500);
        EXPECT_NE(served.mime_type, "text/javascript");
    }
}

TEST(UiAssets, WithoutIndexEveryPathIsNotFound) {
    Table t;
    // The table holds a file but no page to fall back to, so even routes must end in 404. The
    // empty span below covers the table of a build without the UI.
    t.add("/app.js", "text/javascript", kScript);
    EXPECT_EQ(serve_ui_path("/", t.span()).status, 404);
    EXPECT_EQ(serve_ui_path("/chat-window", t.span()).status, 404);
    EXPECT_EQ(serve_ui_path("/", std::span<const EmbeddedAsset>{}).status, 404);
}

// The table generated from the real UI build (empty when the build has VELMORA_BUILD_UI=OFF): the
// main window's start page and the other windows' page both find their scripts and styles.
TEST(EmbeddedUi, EveryFileDecodesAndBothEntryPagesFindTheirScriptsAndStyles) {
    if (embedded_assets().empty()) GTEST_SKIP() << "built without the UI (VELMORA_BUILD_UI=OFF)";

    // Feeds each table entry's own path back through the lookup. This catches a key that the
    // lookup would alter or miss, and a recorded size that differs from the decoded one.
    for (const auto& asset : embedded_assets()) {
        SCOPED_TRACE(std::string(asset.path));
        const ServedAsset served = serve_ui_path(asset.path);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.body.size(), asset.size);
        EXPECT_EQ(served.mime_type, asset.mime_type);
    }

    // Scripts: <script src> and the entry the start page's start script imports (data-entry).
    const std::regex script(R"re(<script[^>]*\ssrc="([^"]+)"|\sdata-entry="([^"]+)")re");
    const std::regex stylesheet(R"re(<link rel="stylesheet"[^>]*\shref="([^"]+)")re");
    // One route for each entry page: / gets the start page and /chat-window the page for the other
    // windows.
    for (const char* route : {"/", "/chat-window"}) {
        SCOPED_TRACE(route);
        const ServedAsset page = serve_ui_path(route);
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(page.mime_type, "text/html; charset=utf-8");
        EXPECT_NE(page.body.find("<html lang=\"de\">"), std::string::npos);
        EXPECT_NE(page.body.find("<title>Velmora</title>"), std::string::npos);

        int scripts = 0;
        int styles = 0;
        // Pairs pointers to the patterns with the type their files must have. Pointers avoid
        // copying the regex, and their address later tells which counter to raise.
        for (auto [re, mime] : {std::pair{&script, "text/javascript"}, std::pair{&stylesheet, "text/css"}}) {
            // The iterator refers to both page.body and the regex, so both must outlive the loop,
            // as they do here.
            for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), *re); it != std::sregex_iterator();
                 ++it) {
                // The script pattern has two alternatives, with src in group 1 and data-entry in
                // group 2, and one of them is unmatched. The stylesheet pattern has only group 1,
                // which is always matched, so group 2 is not read for it.
                const std::string ref = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
                SCOPED_TRACE(ref);
                const ServedAsset file = serve_ui_path(ref);
                // A reference to a missing script or style has a file extension and must not be
                // answered with a page; status and type together rule that out.
                EXPECT_EQ(file.status, 200);
                EXPECT_EQ(file.mime_type, mime);
                ++(re == &script ? scripts : styles);
            }
        }
        // Without these minimums the test would pass on a page where the patterns match nothing,
        // since the loop above would check no file.
        EXPECT_GE(scripts, 1);
        EXPECT_GE(styles, 1);
    }
}

}  // namespace
}  // namespace velmora
