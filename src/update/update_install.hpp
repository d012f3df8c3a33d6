// Installing a downloaded build over the running program's executable (AppImage file or the
// binary behind a Nix wrapper): the install target, the checks of the downloaded file, the swap
// with a backup that is put back when the swap fails, and the restart into the new build.
#pragma once

#include "core/app_context.hpp"
#include "core/command.hpp"
#include "core/env.hpp"
#include "core/result.hpp"
#include "update/restart_host.hpp"
#include "update/verified_downloads.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr const char* kInstallRefusal =
    "Update nur für AppImage- oder Nix-Wrapper-Builds verfügbar.\n"
    "Für Dev-Builds: `git pull` und manuell neu bauen.\n"
    "Für Nix-System: `velmora-install` nach dem Build ausführen.";
inline constexpr const char* kInstallBusy = "Ein Update wird bereits installiert — bitte warten.";
inline constexpr const char* kNotVerifiedHere =
    "Update-Datei wurde nicht in dieser Sitzung heruntergeladen und geprüft — bestehende Installation unveraendert.";
inline constexpr const char* kChangedSinceDownload =
    "Update-Datei hat sich seit dem Download verändert — bestehende Installation unveraendert.";

// The executable an install replaces, and how the installation is called in messages.
struct InstallTarget {
    std::filesystem::path path;
    std::string label;  // "AppImage" or "Nix-Wrapper-Binary"
};

// APPIMAGE when set; else VELMORA_BIN when VELMORA_NIX_WRAPPER is exactly "1"; else none.
std::optional<InstallTarget> install_target(const EnvLookup& env);

// The target's file name with ".backup" appended, beside it ("velmora.backup" when the target has
// no usable file name).
std::filesystem::path backup_path_for(const std::filesystem::path& target);

// The first bytes of an ELF file that say where it runs: identification, type and machine.
inline constexpr std::size_t kElfHeadSize = 20;

// Why an ELF file whose first kElfHeadSize bytes are `candidate` cannot run where a program with the
// head `running` runs (another class, byte order or machine, or no executable type), or nothing.
// The reason reads "Update-Datei ist kein ausführbares Programm für diesen Rechner ({detail}).
// Bestehende Installation unveraendert.".
std::optional<std::string> elf_mismatch(std::string_view candidate, std::string_view running);

// The head of the running program's own executable (/proc/self/exe), read once.
const std::string& running_elf_head();

// Checks a downloaded file before anything is touched: reachable, a regular file, at least 4 bytes,
// the ELF signature, an executable for this machine (class and machine of `running_head`), and
// recorded by download_update in this run (the record is taken: a path is installed at most once
// per download). Answers the digest recorded for it.
Result<std::string> examine_update_file(const std::filesystem::path& update_path, VerifiedDownloads& verified,
                                        const std::string& running_head = running_elf_head());

// Renames `from` to `to`; 0 or the errno. Replaceable so a test can make one particular move fail.
using RenameFn = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the new build into place: the file at `update_path` must still be the one hashed to
// `digest` (hashed again here, and the same file, not a link put in its place); then the target
// goes to its backup path, the new build to the target, and the backup is deleted. When the second
// move fails, the backup goes back to the target path.
Status swap_in_update(const std::filesystem::path& update_path, const std::string& digest, const InstallTarget& target,
                      const RenameFn& rename = rename_path);

// The file an install replaces: the target itself, or the file its symbolic links lead to (the
// links stay, so they name the new build afterwards).
std::filesystem::path installed_file(const std::filesystem::path& target);

// The error shown when the new build cannot be started after it was installed.
std::string restart_failure_text(const std::filesystem::path& executable, const std::string& cause);

// The install state of the process (a managed service): at most one install at a time, and the
// two pauses of an install (the UI's waiting state, and the wait after a lock file that was still
// there).
class UpdateInstaller {
public:
    struct Pauses {
        std::chrono::milliseconds preparing{2000};
        std::chrono::milliseconds lock_retry{100};
    };

    UpdateInstaller() = default;
    explicit UpdateInstaller(Pauses pauses, RenameFn rename = rename_path)
        : pauses_(pauses), rename_(std::move(rename)) {}

    const Pauses& pauses() const { return pauses_; }
    const RenameFn& rename() const { return rename_; }

    // False while another install runs (or has succeeded and the program is restarting).
    bool try_begin() { return !busy_.exchange(true); }
    // Called when an install failed: the next one may run.
    void end() { busy_.store(false); }

private:
    Pauses pauses_;
    RenameFn rename_ = rename_path;
    std::atomic<bool> busy_{false};
};

// The whole install of `update_path`, answering through `reply` on failure only: on success the
// program restarts into the target and `reply` is handed to the restart unanswered.
void install_update(AppContext& app, std::shared_ptr<UpdateInstaller> installer,
                    std::shared_ptr<VerifiedDownloads> verified, std::shared_ptr<RestartHost> host,
                    const EnvLookup& env, std::filesystem::path update_path, ReplyFn reply);

}  // namespace velmora
