// The registry HTTP client over libcurl's easy interface: address checks, the Authorization rule,
// transport options and the tracking of which response head is the final one.
#include "update/http_client.hpp"

#include "core/automation.hpp"
#include "core/base64.hpp"
#include "update/curl_library.hpp"
#include "update/openssl_library.hpp"

#include <cstdlib>
#include <memory>

namespace velmora {

namespace {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// libcurl's functions. Reached only through a client, and creating one has opened the library.
const CurlLibrary& libcurl() { return *curl_library(); }

std::string to_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Scheme, host and port of an address as libcurl's own parser sees it (the port filled in from
// the scheme when absent), so the origin test and the request agree on what the address names.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<Origin> origin_of(std::string_view url) {
    std::unique_ptr<CURLU, decltype(CurlLibrary::url_cleanup)> u(libcurl().url(), libcurl().url_cleanup);
    if (!u) return std::nullopt;
    std::string text(url);
    if (libcurl().url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* out = nullptr;
        if (libcurl().url_get(u.get(), which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string s(out);
        libcurl().free(out);
        return s;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    if (!scheme) return std::nullopt;
    Origin o;
    o.scheme = to_lower(*scheme);
    o.host = to_lower(part(CURLUPART_HOST, 0).value_or(""));
    o.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    return o;
}

bool same_origin(const Origin& a, const Origin& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { libcurl().slist_free_all(l); }
};
struct EasyDeleter {
    void operator()(CURL* c) const { libcurl().easy_cleanup(c); }
};

// State of one transfer shared with libcurl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    HttpBodySink* sink = nullptr;
    // Header block being read: its status and whether it names a redirect target.
    long block_status = 0;
    bool block_has_location = false;
    bool final_head_seen = false;  // the final response's header block has ended
    bool head_delivered = false;
    std::optional<std::string> sink_error;

    // Hands the final head to the sink once; false when the sink refuses it.
    bool deliver_head() {
        if (head_delivered) return !sink_error;
        head_delivered = true;
        HttpHead head;
        libcurl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        curl_off_t length = -1;
        if (libcurl().easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            head.content_length = static_cast<std::uint64_t>(length);
        if (auto st = sink->on_head(head); !st) {
            sink_error = st.error();
            return false;
        }
        return true;
    }
};

bool starts_with_ci(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    return to_lower(std::string(line.substr(0, prefix.size()))) == prefix;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (starts_with_ci(line, "http/")) {
        // "HTTP/1.1 302 Found" or "HTTP/2 200": the status follows the first blank.
        t->block_status = 0;
        t->block_has_location = false;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) t->block_status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    } else if (starts_with_ci(line, "location:")) {
        t->block_has_location = true;
    } else if (line == "\r\n" || line == "\n") {
        bool informational = t->block_status >= 100 && t->block_status < 200;
        bool redirect = t->block_status >= 300 && t->block_status < 400 && t->block_status != 304 &&
                        t->block_has_location;
        if (!informational && !redirect) t->final_head_seen = true;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->deliver_head()) return 0;
    std::string_view piece(data, size * count);
    if (auto st = t->sink->on_piece(piece); !st) {
        t->sink_error = st.error();
        return 0;
    }
    return piece.size();
}

// Adds the test CA to the connection's trust store; the system store stays as it is.
CURLcode add_test_ca(CURL*, void* ssl_ctx, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    const auto& openssl = openssl_library();
    if (!openssl) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = openssl->ssl_ctx_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store || openssl->x509_store_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

}  // namespace

RegistryAccess registry_access_from_env() {
    return {env_or_empty("VELMORA_UPDATE_REGISTRY"), env_or_empty("VELMORA_UPDATE_OWNER"),
            env_or_empty("VELMORA_UPDATE_TOKEN")};
}

std::optional<std::string> test_ca_file_from_env() { return test_override("VELMORA_TEST_CA_FILE"); }

std::string status_with_reason(long status) {
    static const std::pair<long, const char*> kReasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, reason] : kReasons)
        if (code == status) return std::to_string(status) + " " + reason;
    return std::to_string(status);
}

std::string encode_blanks(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        if (c == ' ')
            out += "%20";
        else
            out.push_back(c);
    }
    return out;
}

Result<RegistryHttpClient> RegistryHttpClient::create(RegistryAccess access, std::optional<std::string> ca_file) {
    if (const auto& library = curl_library(); !library) return Err{library.error()};
    if (access.has_token()) {
        auto origin = origin_of(access.base_url);
        if (!origin || origin->scheme != "https")
            return Err{"Update-Registry muss https verwenden, wenn ein Token gesetzt ist"};
    }
    return RegistryHttpClient(std::move(access), std::move(ca_file));
}

bool RegistryHttpClient::plain_http_allowed() const {
    if (access_.has_token()) return false;
    auto origin = origin_of(access_.base_url);
    return origin && origin->scheme == "http";
}

bool RegistryHttpClient::sends_authorization_to(std::string_view url) const {
    if (!access_.has_token()) return false;
    auto registry = origin_of(access_.base_url);
    auto target = origin_of(encode_blanks(url));
    return registry && target && registry->scheme == "https" && same_origin(*registry, *target);
}

std::string RegistryHttpClient::refusal_for(std::string_view url) const {
    auto target = origin_of(url);
    if (!target) return "Ungültige Adresse: " + std::string(url);
    if (target->scheme == "https") return {};
    if (target->scheme == "http" && plain_http_allowed()) {
        auto registry = origin_of(access_.base_url);
        if (registry && same_origin(*registry, *target)) return {};
    }
    return "Adresse muss https verwenden: " + std::string(url);
}

std::optional<HttpFailure> RegistryHttpClient::get(std::string_view url_in, HttpBodySink& sink,
                                                   const HttpGetOptions& options) const {
    const std::string url = encode_blanks(url_in);
    if (auto refusal = refusal_for(url); !refusal.empty()) return HttpFailure{HttpFailure::request, refusal};

    std::unique_ptr<CURL, EasyDeleter> curl(libcurl().easy_init());
    if (!curl) return HttpFailure{HttpFailure::request, "HTTP-Client konnte nicht angelegt werden"};
    CURL* c = curl.get();

    const bool plain_http = plain_http_allowed();
    const char* protocols = plain_http ? "http,https" : "https";

    curl_slist* raw_headers = nullptr;
    for (const auto& h : options.headers) raw_headers = libcurl().slist_append(raw_headers, h.c_str());
    if (sends_authorization_to(url)) {
        std::string auth = "Authorization: Basic " + base64_encode(access_.owner + ":" + access_.token);
        raw_headers = libcurl().slist_append(raw_headers, auth.c_str());
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);

    Transfer transfer;
    transfer.curl = c;
    transfer.sink = &sink;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    libcurl().easy_setopt(c, CURLOPT_URL, url.c_str());
    libcurl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
    libcurl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    libcurl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    libcurl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    libcurl().easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    libcurl().easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    libcurl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    libcurl().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    libcurl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    libcurl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    libcurl().easy_setopt(c, CURLOPT_USERAGENT, "velmora-updater");
    libcurl().easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    if (headers) libcurl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    libcurl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    libcurl().easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    libcurl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    libcurl().easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (ca_file_) {
        libcurl().easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &add_test_ca);
        libcurl().easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*ca_file_);
    }

    CURLcode code = libcurl().easy_perform(c);
    if (transfer.sink_error) return HttpFailure{HttpFailure::sink, *transfer.sink_error};
    if (code != CURLE_OK) {
        std::string cause = error_buffer[0] ? std::string(error_buffer) : std::string(libcurl().easy_strerror(code));
        return HttpFailure{transfer.final_head_seen ? HttpFailure::body : HttpFailure::request, cause};
    }
    if (!transfer.deliver_head()) return HttpFailure{HttpFailure::sink, *transfer.sink_error};
    return std::nullopt;
}

}  // namespace velmora
