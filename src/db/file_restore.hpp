// Writing a checkpoint's old content back to its file without ever leaving a truncated file.
#pragma once

#include "core/os_error.hpp"
#include "core/result.hpp"

#include <string>

namespace velmora {

// Writes `content` to `path` (an absolute path): symlinks are resolved to the real target, the text
// goes into a temporary file beside it, which takes the target's mode and owner and is renamed over
// it; a new file gets the ordinary default mode. Where the directory cannot take a temporary file
// (or the owner cannot be kept), and for a file we may not write, the file is written in place
// (so a read-only file stays refused as a plain write refuses it). A missing parent directory is an
// error. The error is the system's text, e.g. "No such file or directory (os error 2)".
Status restore_file(const std::string& path, const std::string& content);

}  // namespace velmora
