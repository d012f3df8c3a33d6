// Moving an unpacked bundle over the bundle directory: each entry of the new tree takes the place
// of the entry of the same name, what the new tree does not hold stays, and a move that fails puts
// every earlier one back.
#pragma once

#include "core/result.hpp"
#include "update/update_install.hpp"

#include <filesystem>
#include <set>
#include <string>

namespace velmora {

// Moves the entries of `staged` into `target` (both real directories on one file system): a
// directory that exists in both as a real directory is entered, anything else replaces what stood
// under its name, which goes to `backup_dir` first. Names in `whole` (top-level entries such as
// node_modules) replace their counterpart as a whole, never entered. On a failed move every move
// made so far is undone and the error is "Bundle konnte nicht an seinen Platz gebracht werden:
// {path}: {cause}"; when even that fails, the text says so and where the previous files lie, and
// `backup_dir` must be kept (backups_kept).
struct BundleMergeOutcome {
    Status status = ok_status();
    bool backups_kept = false;
};
BundleMergeOutcome merge_bundle(const std::filesystem::path& staged, const std::filesystem::path& target,
                                const std::filesystem::path& backup_dir, const std::set<std::string>& whole,
                                const RenameFn& rename = rename_path);

}  // namespace velmora
