// The download folder, safe and numbered download names, and their exclusive reservation.
#include "shell/download_file.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace velmora {

namespace {

// Longest tail after the last dot still taken as an extension; "notes 2.0 final" has none.
constexpr std::size_t kMaxExtensionBytes = 16;

// Characters a file name never keeps: C0 and C1 controls, and the bidirectional overrides and
// isolates, which can make a file manager show "exe.txt" for "txt.exe".
bool dropped_in_names(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

bool ends_with_tar(std::string_view stem) {
    if (stem.size() < 4) return false;
    auto tail = stem.substr(stem.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 't' && (tail[2] | 0x20) == 'a' && (tail[3] | 0x20) == 'r';
}

// Splits a name into stem and extension (with its dot); "backup.tar.gz" keeps ".tar.gz" whole.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    auto ext = name.substr(dot);
    if (ext.size() < 2 || ext.size() - 1 > kMaxExtensionBytes || ext.find(' ') != std::string_view::npos)
        return {name, {}};
    auto stem = name.substr(0, dot);
    if (ends_with_tar(stem) && stem.size() > 4) {
        stem.remove_suffix(4);
        ext = name.substr(stem.size());
    }
    return {stem, ext};
}

// stem + suffix + ext with the stem cut so the whole fits kMaxFileNameBytes.
std::string compose(std::string_view stem, std::string_view suffix, std::string_view ext) {
    const std::size_t room = kMaxFileNameBytes - suffix.size() - ext.size();
    std::string out(unicode::truncate_bytes_floor(stem, room));
    out += suffix;
    out += ext;
    return out;
}

}  // namespace

std::filesystem::path download_folder(const std::optional<std::string>& redirect, const char* desktop_download_dir,
                                      const std::filesystem::path& home) {
    if (redirect && !redirect->empty()) return *redirect;
    if (desktop_download_dir && *desktop_download_dir && std::filesystem::path(desktop_download_dir).is_absolute())
        return desktop_download_dir;
    return home / "Downloads";
}

std::string safe_download_name(std::string_view suggested) {
    std::string name;
    unicode::for_each_code_point(suggested, [&](char32_t cp, std::size_t, std::size_t) {
        if (dropped_in_names(cp)) return;
        unicode::append_utf8(name, cp == U'/' ? U'_' : cp);
    });
    const auto first = name.find_first_not_of(" .");
    if (first == std::string::npos) return "download";
    name.erase(0, first);
    name.erase(name.find_last_not_of(' ') + 1);
    auto [stem, ext] = split_extension(name);
    return compose(stem, "", ext);
}

std::string numbered_download_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    auto [stem, ext] = split_extension(name);
    return compose(stem, " (" + std::to_string(n) + ")", ext);
}

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view suggested) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Err{"Download-Ordner " + folder.string() + " nicht anlegbar: " + os_error_text(ec.value())};
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Err{"Download-Ordner " + folder.string() + " nicht lesbar: " + os_error_text(errno)};

    const std::string name = safe_download_name(suggested);
    for (unsigned n = 0; n < kMaxDownloadCandidates; ++n) {
        const std::string candidate = numbered_download_name(name, n);
        // One path segment below an open folder, created or refused in one step: a name that
        // appears meanwhile, or a dangling link, is skipped, never written through.
        UniqueFd file(
            ::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (file) return folder / candidate;
        if (errno != EEXIST)
            return Err{"Download-Datei " + (folder / candidate).string() + ": " + os_error_text(errno)};
    }
    return Err{"Kein freier Name für " + name + " in " + folder.string()};
}

}  // namespace velmora
