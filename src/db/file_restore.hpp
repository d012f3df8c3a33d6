// Writing a checkpoint's old content back to its file: only ever a regular file, never waiting on
// anything else, and never cut: replaced whole wherever the directory allows it, otherwise written
// in place into space reserved beforehand, the file left as it was on any failure.
#pragma once

#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "core/result.hpp"

#include <string>

namespace velmora {

// Writes `content` to `path` (an absolute path): symlinks are resolved to the real target, the text
// goes into a temporary file beside it, which takes the target's mode and owner and is renamed over
// it; a new file gets the ordinary default mode. Only a regular file is ever written, and no open
// waits: anything else at the path (or a path with a NUL byte) is refused with kNotRegularFile, the
// cause the file-access commands give.
// A file with several hard links is written in place, so every name keeps seeing the one file.
// Where the directory cannot take a temporary file (or the owner cannot be kept), and for a file we
// may not write, the file is written in place too (so a read-only file stays refused as a plain
// write refuses it). An in-place write reserves the new content's space before it changes a byte
// and puts the old bytes back if it fails all the same; content beyond the process's file size
// limit is refused before anything is written. A missing parent directory is an error. The error
// names the cause in German, e.g. "Kein Speicherplatz mehr frei (os error 28)".
Status restore_file(const std::string& path, const std::string& content);

}  // namespace velmora
