// Unpacking a checked bundle archive into a fresh, empty directory with libarchive: only files,
// directories and links, every member below that directory, never written through a symbolic link,
// and every byte of every file written or the unpacking fails.
#pragma once

#include "core/result.hpp"
#include "update/archive_reader.hpp"

#include <filesystem>

namespace velmora {

// Unpacks `archive` into `dir` (a fresh, empty directory). Members that are devices, FIFOs or of an
// unknown kind, and names that are absolute or hold "..", are refused with
// "Bundle enthält unzulässige Einträge: {name}"; a member libarchive refuses to write (for example
// one that would pass through a symbolic link) fails with "Bundle-Entpacken fehlgeschlagen: {name}: {cause}".
// A file whose bytes cannot all be written and closed (disk full, file size limit, I/O error) fails
// with "Bundle-Entpacken fehlgeschlagen: {name}: Schreibfehler: {cause}".
Status extract_bundle_archive(const ArchiveSource& archive, const std::filesystem::path& dir);

}  // namespace velmora
