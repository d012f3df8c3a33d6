// The store of page blobs: a short list under one mutex, newest last.
#include "core/page_blobs.hpp"

#include "core/uuid.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <utility>

namespace velmora {

namespace {

// Keeps blobs in memory between the reply that names them and the requests that fetch them.
// put_page_blob adds at the back and drops the front when the list is full; page_blob_piece finds
// a blob by path and shares ownership of it, so a piece stays readable after its blob has left the
// list. The one mutex guards the list.
struct Store {
    std::mutex mutex;
    std::deque<std::pair<std::string, std::shared_ptr<PageBlob>>> blobs;  // path, blob
};

Store& store() {
    // Never destroyed: a page may fetch while the program winds down.
    static Store* s = new Store();
    return *s;
}

}  // namespace

std::string put_page_blob(PageBlob blob) {
    std::string path = std::string(kPageBlobPrefix) + new_uuid_v4();
    auto kept = std::make_shared<PageBlob>(std::move(blob));
    // Declared before the lock and so destroyed after it: freeing many megabytes does not hold up
    // a fetch.
    std::shared_ptr<PageBlob> dropped;  // freed outside the lock
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (s.blobs.size() >= kPageBlobsKept) {
        dropped = std::move(s.blobs.front().second);
        s.blobs.pop_front();
    }
    s.blobs.emplace_back(path, std::move(kept));
    return path;
}

std::optional<PageBlobPiece> page_blob_piece(std::string_view piece_path) {
    // The blob's path has slashes itself, so only the last one splits off the number.
    const auto slash = piece_path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view path = piece_path.substr(0, slash);
    const std::string_view number = piece_path.substr(slash + 1);
    std::size_t n = 0;
    auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), n);
    // The whole rest must be a number: "3x", "-1", an empty text and an overflowing value are all
    // refused.
    if (err != std::errc() || end != number.data() + number.size() || number.empty()) return std::nullopt;

    Store& s = store();
    std::lock_guard lock(s.mutex);
    for (auto it = s.blobs.begin(); it != s.blobs.end(); ++it) {
        if (it->first != path) continue;
        const std::size_t size = it->second->bytes.size();
        // A blob of exactly 1 MiB has pieces 0 and 1 in full and an empty piece 2; 3 is refused.
        // This bound also keeps the offset within the size, so the subtraction below cannot wrap.
        if (n > size / kPageBlobPiece) return std::nullopt;
        PageBlobPiece piece;
        piece.blob = it->second;
        piece.offset = n * kPageBlobPiece;
        piece.length = std::min(kPageBlobPiece, size - piece.offset);
        if (piece.length < kPageBlobPiece) s.blobs.erase(it);  // the last piece
        return piece;
    }
    return std::nullopt;
}

}  // namespace velmora
