// Opening libcrypto and libssl and binding their functions once per program.
#include "update/openssl_library.hpp"

#include "core/shared_library.hpp"

namespace velmora {

// The sonames that belong to the headers compiled against.
static_assert(OPENSSL_VERSION_MAJOR == 3, "OpenSSL soname changed");
// Opens both OpenSSL libraries by soname, fills a table of function pointers from them and keeps
// the result for the whole program. The pointer types come from the headers, which is why the
// major version is asserted.
constexpr const char* kCryptoSoname = "libcrypto.so.3";
constexpr const char* kSslSoname = "libssl.so.3";

namespace {

Result<OpenSslLibrary> open_openssl() {
    auto crypto = SharedLibrary::open(kCryptoSoname);
    if (!crypto) return std::move(crypto).take_error();
    auto ssl = SharedLibrary::open(kSslSoname);
    if (!ssl) return std::move(ssl).take_error();
    OpenSslLibrary f;
    FunctionBinder from_crypto(*crypto);
    from_crypto.bind(f.md_ctx_new, "EVP_MD_CTX_new");
    from_crypto.bind(f.md_ctx_free, "EVP_MD_CTX_free");
    from_crypto.bind(f.sha256, "EVP_sha256");
    from_crypto.bind(f.digest_init, "EVP_DigestInit_ex");
    from_crypto.bind(f.digest_update, "EVP_DigestUpdate");
    from_crypto.bind(f.digest_final, "EVP_DigestFinal_ex");
    from_crypto.bind(f.x509_store_load_file, "X509_STORE_load_file");
    // Looked at once after the seven binds, and before anything is bound from libssl, so a
    // libcrypto error is the one reported.
    if (!from_crypto.error().empty()) return Err{from_crypto.error()};
    FunctionBinder from_ssl(*ssl);
    from_ssl.bind(f.ssl_ctx_get_cert_store, "SSL_CTX_get_cert_store");
    if (!from_ssl.error().empty()) return Err{from_ssl.error()};
    return f;
}

}  // namespace

const Result<OpenSslLibrary>& openssl_library() {
    // C++ runs this initialiser once, with concurrent first callers waiting for it; a failure is
    // kept too, so nothing is retried.
    static const Result<OpenSslLibrary> library = open_openssl();
    return library;
}

}  // namespace velmora
