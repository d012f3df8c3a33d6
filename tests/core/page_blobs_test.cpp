// Page blobs: served in pieces of kPageBlobPiece up to the first short one, which takes the blob
// out of the store; only the few latest unfetched blobs are kept.
#include "core/page_blobs.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Asks for piece 0, 1, 2 and so on until a short one arrives. A missing piece returns a message in
// place of the bytes, which makes the caller's comparison fail; `requests` counts only the pieces
// served.
std::string fetch_all(const std::string& path, std::size_t& requests) {
    std::string out;
    for (std::size_t n = 0;; ++n) {
        auto piece = page_blob_piece(path + "/" + std::to_string(n));
        if (!piece) return "fehlt bei Stück " + std::to_string(n);
        ++requests;
        out.append(piece->blob->bytes, piece->offset, piece->length);
        if (piece->length < kPageBlobPiece) return out;
    }
}

TEST(PageBlobs, PiecesUpToTheFirstShortOneThenGone) {
    struct Case {
        std::size_t size;
        std::size_t requests;
    };
    // A blob of exactly one full piece needs a second, empty piece to mark its end, hence 2
    // requests. Two and a half pieces take 3.
    for (const Case& c : {Case{0, 1}, Case{1044, 1}, Case{kPageBlobPiece, 2}, Case{kPageBlobPiece * 5 / 2, 3}}) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
        const std::string path = put_page_blob({"audio/wav", bytes});
        EXPECT_TRUE(path.starts_with(kPageBlobPrefix));
        std::size_t requests = 0;
        EXPECT_EQ(fetch_all(path, requests), bytes);
        EXPECT_EQ(requests, c.requests);
        // The short piece fetched last has removed the blob, so even piece 0 is gone.
        EXPECT_FALSE(page_blob_piece(path + "/0"));
    }
}

TEST(PageBlobs, OnlyTheLatestAreKeptAndStrangePathsServeNothing) {
    std::vector<std::string> paths;
    // One blob more than the store keeps pushes out the first.
    for (std::size_t i = 0; i < kPageBlobsKept + 1; ++i) paths.push_back(put_page_blob({"audio/wav", "x"}));
    EXPECT_FALSE(page_blob_piece(paths.front() + "/0"));
    for (const auto& bad : {paths[1], paths[1] + "/", paths[1] + "/x", paths[1] + "/-1", paths[1] + "/1",
                            paths[1] + "/0/0", std::string("/_blob/unbekannt/0")})
        EXPECT_FALSE(page_blob_piece(bad)) << bad;
    // The malformed and out-of-range requests above must not have used up paths[1]: its piece 0 is
    // still served here.
    for (std::size_t i = 1; i < paths.size(); ++i) EXPECT_TRUE(page_blob_piece(paths[i] + "/0")) << i;
}

}  // namespace
}  // namespace velmora
