// File access for message mentions: chunked reading of regular files, path resolution below the
// working directory, and the bounded fuzzy file-name search with its loop-safe directory walk.
#include "context/file_access.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "core/unique_fd.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::context {

namespace {

constexpr const char* kReadFailed = "Datei lesen fehlgeschlagen: ";
constexpr const char* kCutSuffix = "\n... (abgeschnitten bei 50KB)";
constexpr const char* kNotUtf8 = "Datei enthält kein gültiges UTF-8";
constexpr std::size_t kChunk = std::size_t{64} * 1024;

Err read_error(const std::string& cause) { return Err{kReadFailed + cause}; }

// Unsigned decimal with an optional leading "+"; nothing when empty, not a number or too large.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Bytes at the end of `data` that begin a UTF-8 sequence the data does not complete; they are
// carried into the next chunk so a character split by the read is validated whole.
std::size_t incomplete_tail(std::string_view data) {
    const std::size_t n = data.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(data[n - back]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
        std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

// Receives the validated text of a file piece by piece and keeps only what the reply needs. A
// reply, whole or a range of lines, longer than 50000 bytes is cut at the last character boundary
// at or below that; a range stops taking text once its cut is certain (done()).
class Collector {
public:
    explicit Collector(const std::optional<std::string>& range) {
        if (!range) return;
        ranged_ = true;
        const std::string& r = *range;
        const auto dash = r.find('-');
        const std::string_view first = std::string_view(r).substr(0, dash);
        const std::uint64_t start = parse_unsigned(first).value_or(1);
        start_ = start == 0 ? 0 : start - 1;
        if (dash == std::string::npos) {
            end_ = start_ + 1;
        } else {
            std::string_view rest = std::string_view(r).substr(dash + 1);
            const std::string_view second = rest.substr(0, rest.find('-'));
            // A failed parse means "to the last line"; the line count lowers it later.
            end_ = parse_unsigned(second).value_or(std::numeric_limits<std::uint64_t>::max());
        }
    }

    // True once a range reply is known to need the cut: nothing further can change it.
    bool done() const { return cut_.has_value(); }

    void add(std::string_view piece) {
        if (!ranged_) {
            total_ += piece.size();
            if (kept_.size() <= kWholeFileCutBytes)
                kept_.append(piece.substr(0, std::min(piece.size(), kWholeFileCutBytes + 1 - kept_.size())));
            return;
        }
        while (!piece.empty() && !done()) {
            const auto nl = piece.find('\n');
            const std::string_view part = piece.substr(0, nl);
            if (in_range()) {
                line_.append(part);
                check_cut();
            }
            pending_ = pending_ || !part.empty();
            if (nl == std::string_view::npos) return;
            finish_line(true);
            piece.remove_prefix(nl + 1);
        }
    }

    std::string reply() {
        if (!ranged_) return cut_reply(std::move(kept_), total_);
        if (cut_) return std::move(*cut_);
        if (pending_) finish_line(false);  // a last line without its line break
        if (start_ > end_) return {};
        const std::size_t size = joined_.size();  // a kept last "\r" may pass the limit only now
        return cut_reply(std::move(joined_), size);
    }

private:
    static std::string cut_reply(std::string text, std::size_t total) {
        if (total <= kWholeFileCutBytes) return text;
        std::string out(unicode::truncate_bytes_floor(text, kWholeFileCutBytes));
        out += kCutSuffix;
        return out;
    }

    bool in_range() const { return index_ >= start_ && index_ < end_; }

    // The joined reply so far plus the line being read is certain to pass the cut once its bytes,
    // without a trailing "\r" (removed if a line break follows), exceed it.
    void check_cut() {
        const std::size_t sep = lines_taken_ > 0 ? 1 : 0;
        const std::size_t cr = !line_.empty() && line_.back() == '\r' ? 1 : 0;
        if (joined_.size() + sep + line_.size() - cr <= kWholeFileCutBytes) return;
        std::string text = std::move(joined_);
        if (sep) text += '\n';
        text += line_;
        cut_ = cut_reply(std::move(text), kWholeFileCutBytes + 1);
    }

    void finish_line(bool had_break) {
        if (in_range()) {
            if (had_break && !line_.empty() && line_.back() == '\r') line_.pop_back();
            if (lines_taken_ > 0) joined_ += '\n';
            joined_ += line_;
            ++lines_taken_;
        }
        line_.clear();
        pending_ = false;
        ++index_;
    }

    bool ranged_ = false;
    std::string kept_;
    std::size_t total_ = 0;
    std::uint64_t start_ = 0, end_ = 0, index_ = 0;
    std::string line_;
    bool pending_ = false;
    std::string joined_;  // the range's lines so far, joined with "\n"
    std::size_t lines_taken_ = 0;
    std::optional<std::string> cut_;
};

// Text for names and paths: invalid UTF-8 becomes U+FFFD.
std::string lossy(std::string_view bytes) {
    if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
    return unicode::encode(unicode::decode(bytes));
}

bool skipped_directory(std::string_view name) {
    static constexpr std::string_view kSkipped[] = {"dist", "build", "target", "vendor", "__pycache__", "node_modules"};
    if (!name.empty() && name.front() == '.') return true;
    return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

}  // namespace

Result<std::string> read_file_content(const std::string& file_path, const std::optional<std::string>& line_range) {
    RegularFileOpen file = open_regular_file(file_path);
    if (!file) return read_error(file.cause);

    Collector collector(line_range);
    std::string buf;
    std::string carry;
    std::vector<char> chunk(kChunk);
    while (!collector.done()) {
        const ssize_t n = ::read(file.fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return read_error(os_error_text(errno));
        }
        if (n == 0) break;
        buf.assign(carry);
        buf.append(chunk.data(), static_cast<std::size_t>(n));
        const std::size_t tail = incomplete_tail(buf);
        const std::string_view whole = std::string_view(buf).substr(0, buf.size() - tail);
        if (!unicode::is_valid_utf8(whole)) return read_error(kNotUtf8);
        collector.add(whole);
        carry.assign(buf, buf.size() - tail, tail);
    }
    if (!carry.empty() && !collector.done()) return read_error(kNotUtf8);
    return collector.reply();
}

Result<std::string> resolve_file_path(const std::string& base, const std::string& relative_path) {
    // A NUL byte would cut the path short and name another file than the one asked for.
    const std::string joined = (std::filesystem::path(base) / relative_path).string();
    struct stat st {};
    if (joined.find('\0') != std::string::npos || ::stat(joined.c_str(), &st) != 0)
        return Err{"Datei nicht gefunden: " + relative_path};
    return joined;
}

void to_json(OrderedJson& j, const FileMatch& m) {
    j = OrderedJson::object();
    j["name"] = m.name;
    j["path"] = m.path;
    j["full_path"] = m.full_path;
}

std::optional<std::int32_t> score_file_name(std::u32string_view name, std::u32string_view query) {
    if (query.empty() || name.empty()) return std::nullopt;
    std::int64_t score = 0;
    std::size_t matched = 0;
    bool previous = false;
    if (name[0] == query[0]) {
        score = 25;
        matched = 1;
        previous = true;
    }
    for (std::size_t k = 1; k < name.size(); ++k) {
        if (matched < query.size() && name[k] == query[matched]) {
            score += 10;
            if (previous) score += 5;
            const char32_t before = name[k - 1];
            if (before == U'-' || before == U'.' || before == U'/' || before == U'_') score += 10;
            ++matched;
            previous = true;
        } else {
            previous = false;
        }
    }
    if (matched < query.size()) return std::nullopt;
    const auto diff = static_cast<std::int64_t>(name.size()) - static_cast<std::int64_t>(query.size());
    score -= diff < 0 ? -diff : diff;
    if (score < 2) score = 1;
    return static_cast<std::int32_t>(std::min<std::int64_t>(score, std::numeric_limits<std::int32_t>::max()));
}

std::vector<FileMatch> fuzzy_search_files(const std::string& base, std::string_view query) {
    const std::u32string q = unicode::decode(unicode::to_lower_full(query));
    if (q.empty()) return {};
    if (base.find('\0') != std::string::npos) return {};  // cut short it would name another directory

    struct Dir {
        std::string fs_path;  // as opened
        std::string rel;      // relative to the base, "" for the base itself
    };
    std::vector<Dir> stack{{base, ""}};
    // Every directory is walked at most once: a link back to an ancestor (or a second link to a
    // directory already taken) would otherwise repeat or never end.
    std::set<std::pair<dev_t, ino_t>> seen;
    struct stat st {};
    if (::stat(base.c_str(), &st) == 0) seen.emplace(st.st_dev, st.st_ino);

    std::vector<FileMatch> candidates;
    std::size_t examined = 0;
    const std::filesystem::path base_path(base);
    while (!stack.empty()) {
        Dir dir = std::move(stack.back());
        stack.pop_back();
        if (examined >= kSearchFileLimit) break;
        DIR* d = ::opendir(dir.fs_path.c_str());
        if (!d) continue;
        const int dfd = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            bool is_dir = false;
            bool have_stat = false;
            if (e->d_type == DT_DIR) {
                is_dir = true;
            } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                have_stat = ::fstatat(dfd, e->d_name, &st, 0) == 0;
                is_dir = have_stat && S_ISDIR(st.st_mode);
            }
            std::string rel = dir.rel.empty() ? std::string(name) : dir.rel + "/" + std::string(name);
            if (is_dir) {
                if (skipped_directory(name)) continue;
                if (!have_stat && ::fstatat(dfd, e->d_name, &st, 0) != 0) continue;
                if (!seen.emplace(st.st_dev, st.st_ino).second) continue;
                std::string fs_path = dir.fs_path;
                if (fs_path.empty() || fs_path.back() != '/') fs_path += '/';
                fs_path += name;
                stack.push_back({std::move(fs_path), std::move(rel)});
                continue;
            }
            ++examined;
            const std::string shown = lossy(name);
            const auto score = score_file_name(unicode::decode(unicode::to_lower_full(shown)), q);
            if (!score) continue;
            std::string rel_shown = lossy(rel);
            candidates.push_back(FileMatch{shown, rel_shown, lossy((base_path / rel).string()), *score});
        }
        ::closedir(d);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FileMatch& a, const FileMatch& b) { return a.score > b.score; });
    if (candidates.size() > kSearchReplyLimit) candidates.resize(kSearchReplyLimit);
    return candidates;
}

}  // namespace velmora::context
