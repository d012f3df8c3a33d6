// OpenSSL's libcrypto and libssl opened on first use instead of at program start: the SHA-256 of
// update bundles and the test CA added to a registry connection's trust store.
#pragma once

#include "core/result.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace velmora {

struct OpenSslLibrary {
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) digest_init = nullptr;
    decltype(&EVP_DigestUpdate) digest_update = nullptr;
    decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
    decltype(&X509_STORE_load_file) x509_store_load_file = nullptr;
    decltype(&SSL_CTX_get_cert_store) ssl_ctx_get_cert_store = nullptr;
};

// Both libraries, opened by the first call (from any thread); the error text when one cannot be
// opened. Every later call gives the same outcome.
const Result<OpenSslLibrary>& openssl_library();

}  // namespace velmora
