// Bytes a command hands to the page by address instead of inside its reply (a long answer read
// aloud is tens of megabytes): the reply carries a path of the page's own origin, and the page
// fetches the bytes from there once, without one huge value being built and copied on the main
// thread. The few latest are kept until fetched; older ones unfetched are dropped.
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

struct PageBlob {
    std::string mime_type;
    std::string bytes;
};

// Keeps `blob` and answers its path ("/_blob/{uuid}"), relative to the page's origin.
std::string put_page_blob(PageBlob blob);

// The blob under `path`, taken out of the store (a path serves once); none when there is none.
std::shared_ptr<PageBlob> take_page_blob(std::string_view path);

}  // namespace velmora
