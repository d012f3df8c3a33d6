// The record of verified downloads: one map from normalised path to digest behind one mutex.
#include "update/verified_downloads.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace velmora {

// Keeps digests by path under one mutex: record stores or overwrites an entry, take hands it out
// and erases it, contains only looks. All three pass the path through key, so storing and finding
// follow the same spelling rules.
std::string VerifiedDownloads::key(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (ec) abs = path;
    return abs.lexically_normal().string();
}

void VerifiedDownloads::record(const std::filesystem::path& path, const std::string& sha256_hex) {
    std::string digest = sha256_hex;
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::lock_guard lock(mutex_);
    digests_[key(path)] = std::move(digest);
}

std::optional<std::string> VerifiedDownloads::take(const std::filesystem::path& path) {
    // Held from lookup to erase, so of two threads taking the same path just one gets the digest.
    std::lock_guard lock(mutex_);
    auto it = digests_.find(key(path));
    if (it == digests_.end()) return std::nullopt;
    std::string digest = std::move(it->second);
    digests_.erase(it);
    return digest;
}

bool VerifiedDownloads::contains(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return digests_.count(key(path)) != 0;
}

}  // namespace velmora
