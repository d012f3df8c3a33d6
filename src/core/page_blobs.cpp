// The store of page blobs: a short list under one mutex, newest last.
#include "core/page_blobs.hpp"

#include "core/uuid.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace velmora {

namespace {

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

std::shared_ptr<PageBlob> take_page_blob(std::string_view path) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    for (auto it = s.blobs.begin(); it != s.blobs.end(); ++it) {
        if (it->first != path) continue;
        auto blob = std::move(it->second);
        s.blobs.erase(it);
        return blob;
    }
    return nullptr;
}

}  // namespace velmora
