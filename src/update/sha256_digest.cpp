// The incremental SHA-256 over OpenSSL's EVP interface and the file digest read in 64 KiB pieces.
#include "update/sha256_digest.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "update/openssl_library.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace velmora {

struct Sha256Digest::Context {
    const OpenSslLibrary* openssl = nullptr;
    EVP_MD_CTX* md = nullptr;
    ~Context() {
        if (md) openssl->md_ctx_free(md);
    }
};

Sha256Digest::Sha256Digest() : ctx_(std::make_unique<Context>()) {
    const auto& openssl = openssl_library();
    if (!openssl) throw std::runtime_error("SHA-256 nicht verfügbar: " + openssl.error());
    ctx_->openssl = &*openssl;
    ctx_->md = openssl->md_ctx_new();
    if (!ctx_->md || openssl->digest_init(ctx_->md, openssl->sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 nicht verfügbar");
}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(std::string_view piece) {
    if (!piece.empty()) ctx_->openssl->digest_update(ctx_->md, piece.data(), piece.size());
}

std::string Sha256Digest::finish_hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ctx_->openssl->digest_final(ctx_->md, out, &len);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        hex.push_back(kHex[out[i] >> 4]);
        hex.push_back(kHex[out[i] & 0x0f]);
    }
    return hex;
}

Result<std::string> sha256_of_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Err{os_error_text(errno)};
    Sha256Digest digest;
    std::string buf(64 * 1024, '\0');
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
