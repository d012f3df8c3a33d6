// Per-user data and cache directories of the application (XDG base directories).
#include "shell/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

namespace velmora {

namespace {

Result<std::filesystem::path> home_dir(const EnvLookup& env) {
    if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    // No HOME in the environment: the password database still knows the user's home.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return Err{"kein Home-Verzeichnis gefunden"};
}

Result<std::filesystem::path> base_dir(const EnvLookup& env, const char* xdg_var, const char* home_suffix) {
    if (auto xdg = env(xdg_var); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg) / kAppId;
    auto home = home_dir(env);
    if (!home) return Err{home.error()};
    return *home / home_suffix / kAppId;
}

}  // namespace

Result<std::filesystem::path> app_data_dir(const EnvLookup& env) {
    return base_dir(env, "XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> app_cache_dir(const EnvLookup& env) { return base_dir(env, "XDG_CACHE_HOME", ".cache"); }

}  // namespace velmora
