// File access for message mentions: reading a file (whole or a line range), resolving a path below
// the working directory, and the fuzzy file-name search that proposes mention candidates.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::context {

inline constexpr std::size_t kWholeFileCutBytes = 50000;
inline constexpr std::size_t kSearchFileLimit = 5000;
inline constexpr std::size_t kSearchReplyLimit = 10;

// The file's text, whole (cut at 50000 bytes on a character boundary) or the lines `line_range`
// names ("A-B", "A", "A-", "-B"). Only regular files are read, in chunks, keeping only what the
// reply needs; every failure is "Datei lesen fehlgeschlagen: {cause}".
Result<std::string> read_file_content(const std::string& file_path, const std::optional<std::string>& line_range);

// `relative_path` joined onto `base` (an absolute path replaces the base), or
// "Datei nicht gefunden: {relative_path}" when nothing exists there (links followed).
Result<std::string> resolve_file_path(const std::string& base, const std::string& relative_path);

struct FileMatch {
    std::string name;       // the file's own name as on disk
    std::string path;       // relative to the search base
    std::string full_path;  // base joined with `path`
    std::int32_t score = 0;
};
void to_json(OrderedJson& j, const FileMatch& m);

// Score of a lower-cased name against a lower-cased query (code points), or nothing when the
// query's characters do not all occur in the name in order.
std::optional<std::int32_t> score_file_name(std::u32string_view name, std::u32string_view query);

// Up to 10 files below `base` whose names match `query`, best first (stable for equal scores).
// Never fails: unreadable directories are skipped. Directories are walked at most once each
// (device and inode), so symbolic-link loops end.
std::vector<FileMatch> fuzzy_search_files(const std::string& base, std::string_view query);

}  // namespace velmora::context
