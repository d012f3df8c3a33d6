// Where temporary files go: TMPDIR, or "/tmp" when it is unset or empty.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// `tmpdir` is the value of TMPDIR as the caller reads it. An empty value counts as unset: it would
// otherwise name the working directory.
std::filesystem::path temporary_directory(const std::optional<std::string>& tmpdir);

// The same for this process's TMPDIR.
std::filesystem::path temporary_directory();

}  // namespace velmora
