// The one way bundle archives are read: libarchive over the bytes in memory, gzip-compressed tar
// only. The listing check and the extraction both read through it, so they see the same members.
#pragma once

#include "core/result.hpp"

#include <memory>
#include <string>
#include <string_view>

struct archive;
struct archive_entry;

namespace velmora {

struct ArchiveReadFree {
    void operator()(archive* a) const;
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;

// A reader over `bytes` (which must outlive it); fails with "Bundle-Archiv nicht lesbar: {cause}".
Result<ArchiveReader> open_bundle_reader(std::string_view bytes);

// The next member's header: true with `entry` set, false at the end of the archive, or the error
// "Bundle-Archiv nicht lesbar: {cause}" (also when the data is not gzip-compressed).
Result<bool> next_bundle_member(archive* reader, archive_entry** entry);

// libarchive's description of the last error of `a`.
std::string archive_error_text(archive* a);

}  // namespace velmora
