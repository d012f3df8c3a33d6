// The incremental SHA-256 over GLib's GChecksum and the file digest read in 64 KiB pieces.
#include "update/sha256_digest.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <glib.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

Result<std::string> sha256_of_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Err{os_error_text(errno)};
    Sha256Digest digest;
    std::string buf(std::size_t{64} * 1024, '\0');
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{os_error_text(errno)};
        }
        if (n == 0) break;
        digest.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return digest.finish_hex();
}

bool digests_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace velmora
