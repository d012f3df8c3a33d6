// Installing a downloaded build: target selection, the file checks, the verified swap with backup
// and rollback, and the asynchronous run of an install up to the restart.
#include "update/update_install.hpp"

#include "core/os_error.hpp"
#include "core/timer_wait.hpp"
#include "core/unique_fd.hpp"
#include "update/restart_exec.hpp"
#include "update/sha256_digest.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Appended after an error cause, hence the leading dash; it is only true for failures found before
// the first rename of the swap.
constexpr const char* kUnchanged = " — bestehende Installation unveraendert.";

std::string unreadable(const std::string& cause) { return "Update-Datei nicht lesbar: " + cause + kUnchanged; }

// Reads exactly buf.size() bytes from the start of the descriptor's current position; the cause on
// failure (an early end included).
std::optional<std::string> read_exactly(int fd, char* buf, std::size_t n) {
    // A read may deliver less than asked for, so the rest is requested until n bytes are there:
    // for n = 20, a read of 12 is followed by one for 8 at buf + 12. A signal (EINTR) only repeats
    // the call.
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        // Zero means the end of the file came before n bytes were read, which counts as a failure;
        // a partly filled buffer is not to be used.
        if (r == 0) return std::string("failed to fill whole buffer");
        got += static_cast<std::size_t>(r);
    }
    return std::nullopt;
}

std::string class_text(unsigned char c) {
    return c == 1 ? "32-Bit" : c == 2 ? "64-Bit" : "unbekannt (" + std::to_string(c) + ")";
}

std::string order_text(unsigned char d) {
    return d == 1 ? "Little-Endian" : d == 2 ? "Big-Endian" : "unbekannt (" + std::to_string(d) + ")";
}

// A 16-bit field of the head in the byte order its identification names.
unsigned field16(std::string_view head, std::size_t at) {
    // The names fit little-endian: lo is the byte at the lower offset. Bytes 3E 00 give 62 when
    // head[5] is 1, and 00 3E give 62 when it is 2; any value other than 2 is read as
    // little-endian. The casts keep bytes above 0x7F from turning negative before the shift.
    const auto lo = static_cast<unsigned char>(head[at]);
    const auto hi = static_cast<unsigned char>(head[at + 1]);
    return head[5] == 2 ? (lo << 8U) | hi : (hi << 8U) | lo;
}

}  // namespace

// Compares from the general to the specific, so the message names the first difference that
// matters. Both heads are known to share one byte order by the time the 16-bit fields are read.
// The signature itself is not looked at here; examine_update_file has done that.
std::optional<std::string> elf_mismatch(std::string_view candidate, std::string_view running) {
    auto refuse = [](const std::string& detail) {
        return "Update-Datei ist kein ausführbares Programm für diesen Rechner (" + detail +
               "). Bestehende Installation unveraendert.";
    };
    // Has to precede every index below: a file of 4 to 19 bytes arrives here with a head of only 4
    // bytes.
    if (candidate.size() < kElfHeadSize) return refuse("ELF-Kopf unvollständig");
    // An empty head, which running_elf_head returns on failure, lands here; the type check further
    // down is then skipped as well.
    if (running.size() < kElfHeadSize) return std::nullopt;  // nothing to compare with: the kernel decides
    const auto cls = static_cast<unsigned char>(candidate[4]);
    const auto own_cls = static_cast<unsigned char>(running[4]);
    if (cls != own_cls) return refuse("ELF-Klasse " + class_text(cls) + ", dieser Rechner " + class_text(own_cls));
    const auto order = static_cast<unsigned char>(candidate[5]);
    const auto own_order = static_cast<unsigned char>(running[5]);
    if (order != own_order)
        return refuse("Byte-Reihenfolge " + order_text(order) + ", dieser Rechner " + order_text(own_order));
    // Bytes 18 and 19, the last two of the 20-byte head.
    const unsigned machine = field16(candidate, 18);
    const unsigned own_machine = field16(running, 18);
    if (machine != own_machine)
        return refuse("Maschine " + std::to_string(machine) + ", dieser Rechner " + std::to_string(own_machine));
    const unsigned type = field16(candidate, 16);
    // ET_DYN has to be accepted because position-independent executables carry it; shared
    // libraries have the same type and pass too.
    if (type != 2 && type != 3)  // ET_EXEC or ET_DYN
        return refuse("ELF-Typ " + std::to_string(type) + " ist kein ausführbares Programm");
    return std::nullopt;
}

const std::string& running_elf_head() {
    // Initialised once, even with concurrent first callers. A failed read is kept too, as an empty
    // string, for the rest of the process.
    static const std::string head = [] {
        std::string bytes(kElfHeadSize, '\0');
        UniqueFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
        if (!fd || read_exactly(fd.get(), bytes.data(), bytes.size())) return std::string();
        return bytes;
    }();
    return head;
}

std::optional<InstallTarget> install_target(const EnvLookup& env) {
    if (auto appimage = env("APPIMAGE")) return InstallTarget{*appimage, "AppImage"};
    // An unset variable compares unequal to "1". When the wrapper flag is set but VELMORA_BIN is
    // not, control falls through to "no target".
    if (env("VELMORA_NIX_WRAPPER") == std::optional<std::string>("1")) {
        if (auto bin = env("VELMORA_BIN")) return InstallTarget{*bin, "Nix-Wrapper-Binary"};
    }
    return std::nullopt;
}

std::filesystem::path backup_path_for(const std::filesystem::path& target) {
    // Without the trimming, "/opt/velmora/" would have an empty file name; it becomes
    // "/opt/velmora" and yields "/opt/velmora.backup". The size check keeps "/" itself from being
    // emptied.
    std::string text = target.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::filesystem::path p(text);
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == ".." || text == "/") name = "velmora";
    return p.parent_path() / (name + ".backup");
}

Result<std::string> examine_update_file(const std::filesystem::path& update_path, VerifiedDownloads& verified,
                                        const std::string& running_head) {
    struct stat st {};
    // stat follows links, so a link to a regular file gets past this point; swap_in_update is the
    // step that refuses it.
    if (::stat(update_path.c_str(), &st) != 0) return Err{"Update-Datei nicht zugreifbar: " + os_error_text(errno)};
    if (!S_ISREG(st.st_mode))
        return Err{"Update-Datei ist keine regulaere Datei — Abbruch, bestehende Installation unveraendert."};
    if (st.st_size < 4)
        return Err{"Update-Datei ist zu klein (" + std::to_string(st.st_size) +
                   " Bytes) — vermutlich abgebrochener Download. Bestehende Installation unveraendert."};

    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the path since the stat; it does
    // not change reads of a regular file.
    UniqueFd fd(::open(update_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return Err{unreadable(os_error_text(errno))};
    unsigned char magic[4] = {};
    if (auto cause = read_exactly(fd.get(), reinterpret_cast<char*>(magic), 4)) return Err{unreadable(*cause)};
    if (!(magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", magic[0], magic[1], magic[2], magic[3]);
        return Err{std::string("Update-Datei ist kein ausfuehrbares ELF-Binary (Magic: ") + hex +
                   "). Bestehende Installation unveraendert."};
    }
    // A build for another machine would be installed and then refused by the kernel at the restart
    // and at every start after it: it is refused here, before anything is moved.
    std::string head(reinterpret_cast<const char*>(magic), 4);
    // The descriptor already stands at offset 4, so 16 more bytes complete the head. A shorter
    // file keeps its 4-byte head and is refused by elf_mismatch as incomplete.
    if (st.st_size >= static_cast<off_t>(kElfHeadSize)) {
        head.resize(kElfHeadSize);
        if (auto cause = read_exactly(fd.get(), head.data() + 4, kElfHeadSize - 4)) return Err{unreadable(*cause)};
    }
    if (auto mismatch = elf_mismatch(head, running_head)) return Err{*mismatch};

    // Last on purpose: taking the record uses it up, so a file refused by one of the checks above
    // still has its record.
    auto digest = verified.take(update_path);
    if (!digest) return Err{kNotVerifiedHere};
    return std::move(*digest);
}

std::filesystem::path installed_file(const std::filesystem::path& target) {
    struct stat st {};
    // Only a link in the last path component is resolved; a plain file or a path that cannot be
    // examined is returned as given, and the first rename then reports the error.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (!resolved) return target;  // a dangling link: the backup step reports it
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

std::string restart_failure_text(const std::filesystem::path& executable, const std::string& cause) {
    return "Neustart fehlgeschlagen: " + executable.string() + ": " + cause +
           " — das Update ist installiert und wird beim nächsten Start aktiv; die bisherige Version läuft weiter.";
}

int rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Status swap_in_update(const std::filesystem::path& update_path, const std::string& digest, const InstallTarget& target,
                      const RenameFn& rename) {
    // The file is hashed through the descriptor that pins it, and the path must still name that
    // very file: a link or another file put in its place is refused rather than moved.
    UniqueFd fd(::open(update_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        // Saved before any other call can overwrite errno. ELOOP is what O_NOFOLLOW gives for a
        // link, and ENOENT means the file is gone: both count as changed rather than unreadable.
        const int err = errno;
        if (err == ELOOP || err == ENOENT) return Err{kChangedSinceDownload};
        return Err{unreadable(os_error_text(err))};
    }
    struct stat pinned {};
    if (::fstat(fd.get(), &pinned) != 0) return Err{unreadable(os_error_text(errno))};
    if (!S_ISREG(pinned.st_mode)) return Err{kChangedSinceDownload};
    Sha256Digest hash;
    std::string buf(1 << 16, '\0');
    for (;;) {
        ssize_t r = ::read(fd.get(), buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return Err{unreadable(os_error_text(errno))};
        }
        if (r == 0) break;
        hash.update(std::string_view(buf.data(), static_cast<std::size_t>(r)));
    }
    if (!digests_equal(hash.finish_hex(), digest)) return Err{kChangedSinceDownload};
    struct stat at_path {};
    // lstat, so that a link is not followed to the right file. Device and inode identify a file,
    // and the open descriptor keeps the inode from being reused meanwhile.
    if (::lstat(update_path.c_str(), &at_path) != 0 || at_path.st_dev != pinned.st_dev ||
        at_path.st_ino != pinned.st_ino)
        return Err{kChangedSinceDownload};

    // The backup is derived from the resolved file, not from the link: with /usr/bin/velmora
    // pointing to /opt/v1/velmora, the old build goes to /opt/v1/velmora.backup and the link stays
    // untouched.
    const std::filesystem::path installed = installed_file(target.path);
    const std::filesystem::path backup = backup_path_for(installed);
    // A rename replaces an existing file, so a backup left by an earlier install is overwritten.
    // The running program is not disturbed, as its file only changes its name.
    if (int err = rename(installed, backup))
        return Err{"Backup fehlgeschlagen (" + target.label + "): " + os_error_text(err)};
    // Until this succeeds nothing exists at the installed path, so every failure here, such as
    // EXDEV for paths on different filesystems, must try to put the backup back.
    if (int err = rename(update_path, installed)) {
        const std::string failed = "Update-Installation fehlgeschlagen (" + target.label + "): " + os_error_text(err);
        // With the restore failed too, the old build exists only under the backup name, so the
        // message has to tell the user where it is.
        if (int restore_err = rename(backup, installed))
            return Err{failed + " — Backup konnte nicht wiederhergestellt werden (" + os_error_text(restore_err) +
                       "); die bisherige Version liegt unter " + backup.string()};
        return Err{failed + " — Backup wiederhergestellt."};
    }
    ::unlink(backup.c_str());  // the old build is no longer needed; a leftover does no harm
    return ok_status();
}

namespace {

// One install in flight: what the steps after each pause need.
struct InstallRun {
    // Held by reference across the pauses, so the context must outlive the install; the shared
    // pointers below keep their services alive by themselves.
    AppContext& app;
    std::shared_ptr<UpdateInstaller> installer;
    std::shared_ptr<RestartHost> host;
    InstallTarget target;
    std::filesystem::path update_path;
    std::string digest;
    ReplyFn reply;

    // The installer is released before the answer goes out, so a caller that retries at once is
    // not turned away as busy. Valid only after a successful try_begin.
    void fail(std::string text) const {
        installer->end();
        reply(Reply::error(std::move(text)));
    }

    void swap_and_restart() const {
        // Hashing happens again in here because the pauses gave the file time to change since
        // examine_update_file.
        if (auto swapped = swap_in_update(update_path, digest, target, installer->rename()); !swapped)
            return fail(swapped.error());
        // What would make the exec fail is looked for while this program can still go on: it then
        // keeps running on the old build and the dialog shows why.
        if (auto obstacle = restart_obstacle(target.path)) {
            // This process keeps running after all, so the lock file given up in
            // after_preparing_pause is needed again. The new build stays installed.
            host->restore_lock_file();
            return fail(restart_failure_text(target.path, *obstacle));
        }
        // std::endl flushes; text still buffered would be lost when the process image is replaced.
        std::cout << "✅ Update installiert (" << target.label << "), starte neu..." << std::endl;
        // The installer stays busy: the program is on its way out.
        host->restart(target.path, reply);
    }

    void after_preparing_pause() const {
        host->remove_lock_file();
        // A lock file that is still there gets one more removal and one short pause (100 ms by
        // default); after that the swap goes ahead without another look.
        if (host->lock_file_exists()) {
            host->remove_lock_file();
            // The timer's callback needs its own copy: this object lives in the callback of the
            // previous pause and may be gone when the next one fires.
            auto self = *this;
            continue_after(app, installer->pauses().lock_retry, [self] { self.swap_and_restart(); });
            return;
        }
        swap_and_restart();
    }
};

}  // namespace

void install_update(AppContext& app, std::shared_ptr<UpdateInstaller> installer,
                    std::shared_ptr<VerifiedDownloads> verified, std::shared_ptr<RestartHost> host,
                    const EnvLookup& env, std::filesystem::path update_path, ReplyFn reply) {
    // Runs before try_begin, so a build that cannot be updated never occupies the installer. env
    // is used only here and need not outlive the call.
    auto target = install_target(env);
    if (!target) return reply(Reply::error(kInstallRefusal));
    // Answers directly instead of through fail, which would clear the busy flag belonging to the
    // other install.
    if (!installer->try_begin()) return reply(Reply::error(kInstallBusy));

    // reply is moved into run, so from here on each failure has to go through run.fail, which also
    // frees the installer. The digest stays empty until the examination supplies it.
    InstallRun run{app, installer, std::move(host), std::move(*target), std::move(update_path), {}, std::move(reply)};
    auto digest = examine_update_file(run.update_path, *verified);
    if (!digest) return run.fail(digest.error());
    run.digest = std::move(*digest);

    // Emitting is a precondition, not a courtesy: without the event the UI would not show its
    // waiting state, so the install stops while nothing has been moved.
    if (!app.events) return run.fail("Konnte update-preparing Event nicht senden: keine Fensterverbindung");
    if (!app.events->emit("update-preparing"))
        return run.fail("Konnte update-preparing Event nicht senden: Event wurde nicht angenommen");

    // Returns at once; the remaining steps run from the timer on a copy of run, after 2000 ms by
    // default.
    continue_after(app, installer->pauses().preparing, [run] { run.after_preparing_pause(); });
}

}  // namespace velmora
