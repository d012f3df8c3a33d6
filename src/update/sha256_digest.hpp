// Sha256Digest: an incremental SHA-256 (GLib GChecksum) fed piece by piece, and the digest of a file
// read in pieces; both render the digest as 64 lower-case hexadecimal digits.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

class Sha256Digest {
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    void update(std::string_view piece);
    // The digest of everything fed so far in lower-case hex; ends this digest (no further update).
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

// Lower-case hex SHA-256 of the file's whole content; the error is the system's description.
Result<std::string> sha256_of_file(const std::filesystem::path& path);

// True when `a` and `b` have the same length and equal letters ignoring ASCII case.
bool digests_equal(std::string_view a, std::string_view b);

}  // namespace velmora
