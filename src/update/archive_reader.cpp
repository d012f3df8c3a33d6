// Opening a bundle archive with libarchive: tar formats only, gzip the only compression, read from
// memory or from a file in blocks; every failure worded as an unreadable bundle.
#include "update/archive_reader.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace velmora {

namespace {

// The read size for archives in files: memory stays at this, whatever the archive's size.
constexpr std::size_t kFileBlock = std::size_t{64} * 1024;

std::string unreadable(archive* a) { return "Bundle-Archiv nicht lesbar: " + archive_error_text(a); }

}  // namespace

void ArchiveReadFree::operator()(archive* a) const {
    if (a) archive_read_free(a);
}

std::string archive_error_text(archive* a) {
    const char* text = a ? archive_error_string(a) : nullptr;
    return text ? text : "unbekannter Fehler";
}

Result<ArchiveReader> open_bundle_reader(const ArchiveSource& source) {
    ArchiveReader reader(archive_read_new());
    if (!reader) return Err{"Bundle-Archiv nicht lesbar: libarchive nicht verfügbar"};
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    const int opened = source.path.empty()
                           ? archive_read_open_memory(reader.get(), source.bytes.data(), source.bytes.size())
                           : archive_read_open_filename(reader.get(), source.path.c_str(), kFileBlock);
    if (opened != ARCHIVE_OK) return Err{unreadable(reader.get())};
    return reader;
}

Result<bool> next_bundle_member(archive* reader, archive_entry** entry) {
    const int r = archive_read_next_header(reader, entry);
    if (r == ARCHIVE_EOF) return false;
    if (r != ARCHIVE_OK) return Err{unreadable(reader)};
    // Only gzip-compressed archives are bundles: an uncompressed tar is refused like any stranger.
    if (archive_filter_count(reader) < 2 || archive_filter_code(reader, 0) != ARCHIVE_FILTER_GZIP)
        return Err{"Bundle-Archiv nicht lesbar: nicht gzip-komprimiert"};
    return true;
}

}  // namespace velmora
