// The one way bundle archives are read: libarchive over bytes in memory or over a file (the
// downloaded bundle, read piece by piece), gzip-compressed tar only. The listing check and the
// extraction both read through it, so they see the same members.
#pragma once

#include "core/result.hpp"

#include <filesystem>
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

// Where an archive is read from: bytes in memory (which must outlive the reader) or a file.
struct ArchiveSource {
    ArchiveSource(std::string_view in_memory) : bytes(in_memory) {}    // NOLINT(google-explicit-constructor)
    ArchiveSource(const std::string& in_memory) : bytes(in_memory) {}  // NOLINT(google-explicit-constructor)
    static ArchiveSource file(std::filesystem::path path) {
        ArchiveSource source{std::string_view()};
        source.path = std::move(path);
        return source;
    }
    std::string_view bytes;
    std::filesystem::path path;  // read from this file when set
};

// A reader over `source`; fails with "Bundle-Archiv nicht lesbar: {cause}".
Result<ArchiveReader> open_bundle_reader(const ArchiveSource& source);

// The next member's header: true with `entry` set, false at the end of the archive, or the error
// "Bundle-Archiv nicht lesbar: {cause}" (also when the data is not gzip-compressed).
Result<bool> next_bundle_member(archive* reader, archive_entry** entry);

// libarchive's description of the last error of `a`.
std::string archive_error_text(archive* a);

}  // namespace velmora
