// The incremental SHA-256 over GLib's GChecksum and the digest comparison.
#include "update/sha256_digest.hpp"

#include <glib.h>

#include <algorithm>

namespace velmora {

struct Sha256Digest::Context {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    ~Context() { g_checksum_free(checksum); }
};

Sha256Digest::Sha256Digest() : ctx_(std::make_unique<Context>()) {}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(std::string_view piece) {
    // GChecksum takes a signed length: feed very large pieces in parts.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    while (!piece.empty()) {
        const std::size_t n = std::min(piece.size(), kStep);
        g_checksum_update(ctx_->checksum, reinterpret_cast<const guchar*>(piece.data()), static_cast<gssize>(n));
        piece.remove_prefix(n);
    }
}

std::string Sha256Digest::finish_hex() { return g_checksum_get_string(ctx_->checksum); }

bool digests_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace velmora
