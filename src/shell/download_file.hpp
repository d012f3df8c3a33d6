// Where a page's download lands on disk: the download folder, a safe file name from the page's
// suggestion, and a numbered name that no file has yet, reserved by creating it exclusively. No GTK
// or WebKit types: the shell passes in what the desktop says about the folder.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Longest file name the Linux file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// Candidates tried before a reservation gives up ("name", "name (1)", ... "name (9999)").
inline constexpr unsigned kMaxDownloadCandidates = 10000;

// The folder downloads go to: `redirect` when set (tests), else the desktop's download folder when
// it is known and absolute, else <home>/Downloads.
std::filesystem::path download_folder(const std::optional<std::string>& redirect, const char* desktop_download_dir,
                                      const std::filesystem::path& home);

// A name that is one entry of a folder, from what a page suggested: valid UTF-8 (bad bytes become
// U+FFFD), no control characters, "/" replaced by "_", surrounding blanks and leading dots dropped
// (never a hidden file, never "." or ".."), at most kMaxFileNameBytes bytes with the extension
// kept; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// Candidate `n` for a safe name: n == 0 is the name itself, else " (n)" goes before the extension
// ("monitor-log (2).json", "backup (1).tar.gz", "README (1)"), the stem shortened at a character
// boundary so the result stays within kMaxFileNameBytes.
std::string numbered_download_name(std::string_view name, unsigned n);

// Creates `folder` when missing, then the first candidate of safe_download_name(suggested) that
// does not exist yet, as an empty file created exclusively (an existing file or link is never
// opened, so nothing is overwritten). Answers the reserved path; Err when the folder cannot be
// made or written, or every candidate is taken.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view suggested);

}  // namespace velmora
