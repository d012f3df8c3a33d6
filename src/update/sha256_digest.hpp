// Sha256Digest: an incremental SHA-256 (GLib GChecksum) fed piece by piece, rendered as 64
// lower-case hexadecimal digits, and the comparison of two such digests.
#pragma once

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

// True when `a` and `b` have the same length and equal letters ignoring ASCII case.
bool digests_equal(std::string_view a, std::string_view b);

}  // namespace velmora
