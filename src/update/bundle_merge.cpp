// The merge of a staged bundle into the bundle directory: a journal of the renames made, replayed
// backwards when one fails. Nothing is copied and no link of the bundle directory is followed: a
// link, like a file, is replaced as a whole.
#include "update/bundle_merge.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace velmora {

namespace {

namespace fs = std::filesystem;

bool is_real_directory(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Merge {
public:
    Merge(const fs::path& backup_dir, const RenameFn& rename) : backup_dir_(backup_dir), rename_(rename) {}

    // Moves `staged` to `dest`, entering directories present on both sides unless `whole`.
    Status place(const fs::path& staged, const fs::path& dest, bool whole) {
        if (!whole && is_real_directory(staged) && is_real_directory(dest)) {
            std::error_code ec;
            std::vector<fs::path> children;
            for (fs::directory_iterator it(staged, ec), end; !ec && it != end; it.increment(ec))
                children.push_back(it->path().filename());
            if (ec) return failed(staged, ec.value());
            for (const auto& name : children)
                if (auto placed = place(staged / name, dest / name, false); !placed) return placed;
            return ok_status();
        }
        struct stat st {};
        if (::lstat(dest.c_str(), &st) == 0) {
            const fs::path backup = backup_dir_ / std::to_string(journal_.size());
            if (int err = rename_(dest, backup)) return failed(dest, err);
            journal_.push_back({backup, dest});
        } else if (errno != ENOENT) {
            return failed(dest, errno);
        }
        if (int err = rename_(staged, dest)) return failed(dest, err);
        journal_.push_back({dest, staged});
        return ok_status();
    }

    // Undoes every move, newest first; the first path that could not be moved back and why.
    std::optional<std::string> roll_back() {
        std::optional<std::string> first_failure;
        for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
            if (int err = rename_(it->to, it->from); err && !first_failure)
                first_failure = it->from.string() + ": " + os_error_text(err);
        }
        journal_.clear();
        return first_failure;
    }

private:
    struct Move {
        fs::path to;    // where the entry is now
        fs::path from;  // where it came from
    };

    static Status failed(const fs::path& path, int err) {
        return Err{"Bundle konnte nicht an seinen Platz gebracht werden: " + path.string() + ": " + os_error_text(err)};
    }

    fs::path backup_dir_;
    const RenameFn& rename_;
    std::vector<Move> journal_;
};

}  // namespace

BundleMergeOutcome merge_bundle(const fs::path& staged, const fs::path& target, const fs::path& backup_dir,
                                const std::set<std::string>& whole, const RenameFn& rename) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(staged, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path().filename());
    if (ec)
        return {Err{"Bundle konnte nicht an seinen Platz gebracht werden: " + staged.string() + ": " +
                    os_error_text(ec.value())}};

    Merge merge(backup_dir, rename);
    for (const auto& name : entries) {
        auto placed = merge.place(staged / name, target / name, whole.count(name.string()) != 0);
        if (placed) continue;
        if (auto not_restored = merge.roll_back())
            return {Err{placed.error() + " — das bisherige Bundle konnte nicht vollständig wiederhergestellt werden (" +
                        *not_restored + "); seine übrigen Dateien liegen unter " + backup_dir.string()},
                    true};
        return {Err{placed.error() + " — das bisherige Bundle bleibt unverändert"}};
    }
    return {};
}

}  // namespace velmora
