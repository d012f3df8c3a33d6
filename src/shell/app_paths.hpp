// The application's identity and its per-user directories, derived from the application identifier.
#pragma once

#include "core/env.hpp"
#include "core/result.hpp"

#include <filesystem>

namespace velmora {

inline constexpr const char* kAppId = "de.velmora.app";
inline constexpr const char* kProductName = "Velmora";
inline constexpr const char* kProductVersion = "0.1.0";

// $XDG_DATA_HOME/de.velmora.app, else ~/.local/share/de.velmora.app. A relative XDG value is
// ignored (the base directory rules require absolute paths). Err when no home can be found.
Result<std::filesystem::path> app_data_dir(const EnvLookup& env = process_env_value);
// $XDG_CACHE_HOME/de.velmora.app, else ~/.cache/de.velmora.app.
Result<std::filesystem::path> app_cache_dir(const EnvLookup& env = process_env_value);

}  // namespace velmora
