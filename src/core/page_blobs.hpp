// Bytes a command hands to the page by address instead of inside its reply (a long answer read
// aloud is tens of megabytes): the reply carries a path of the page's own origin, and the page
// fetches the bytes from there once, without one huge value being built and copied on the main
// thread. The page fetches it in pieces ("{path}/0", "{path}/1", ... up to the first short one), so
// no single request holds the main thread or the page for long. The few latest are kept until
// their last piece was fetched; older ones unfetched are dropped.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Every page blob's path starts with this.
inline constexpr std::string_view kPageBlobPrefix = "/_blob/";
// How many unfetched blobs are kept at most.
inline constexpr std::size_t kPageBlobsKept = 4;
// The size of every piece but the last (which is shorter, possibly empty).
inline constexpr std::size_t kPageBlobPiece = std::size_t{512} << 10;

struct PageBlob {
    std::string mime_type;
    std::string bytes;
};

// Keeps `blob` and answers its path ("/_blob/{uuid}"), relative to the page's origin.
std::string put_page_blob(PageBlob blob);

struct PageBlobPiece {
    std::shared_ptr<const PageBlob> blob;  // holds the bytes
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Piece n of a blob, asked for as "{path}/{n}": kPageBlobPiece bytes from n × kPageBlobPiece, fewer
// for the last. The blob leaves the store with its last piece; none when there is no such blob.
std::optional<PageBlobPiece> page_blob_piece(std::string_view piece_path);

}  // namespace velmora
