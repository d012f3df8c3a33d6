// Unpacking a checked bundle archive into a fresh, empty directory with libarchive: only files,
// directories and links, every member below that directory, never written through a symbolic link.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace velmora {

// Unpacks `archive` into `dir` (a fresh, empty directory). Members that are devices, FIFOs or of an
// unknown kind, and names that are absolute or hold "..", are refused with
// "Bundle enthält unzulässige Einträge: {name}"; a member libarchive refuses to write (for example
// one that would pass through a symbolic link) fails with "Bundle-Entpacken fehlgeschlagen: {name}: {cause}".
Status extract_bundle_archive(std::string_view archive, const std::filesystem::path& dir);

}  // namespace velmora
