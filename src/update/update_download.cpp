// The streamed download: a body sink that creates the target at the response head, writes and
// hashes each piece as it arrives and reports progress; then the digest check and the mode bits.
#include "update/update_download.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "update/sha256_digest.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

DownloadProgress progress_of(std::uint64_t downloaded, std::uint64_t total) {
    DownloadProgress p{downloaded, total, 0.0f};
    if (total != 0) p.percent = static_cast<float>(downloaded) / static_cast<float>(total) * 100.0f;
    return p;
}

// Writes all of `piece`, repeating interrupted and short writes; 0 or the errno.
int write_all(int fd, std::string_view piece) {
    while (!piece.empty()) {
        ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

class FileSink final : public HttpBodySink {
public:
    FileSink(const DownloadTarget& target, std::filesystem::path name) : target_(target), name_(std::move(name)) {}

    Status on_head(const HttpHead& head) override {
        if (head.status < 200 || head.status > 299) return Err{"Download-HTTP-Fehler: " + status_with_reason(head.status)};
        total_ = head.content_length.value_or(0);
        if (!target_.cache_dir) return Err{"Cache-Verzeichnis nicht gefunden: " + target_.cache_dir.error()};
        std::error_code ignored;
        std::filesystem::create_directories(*target_.cache_dir, ignored);
        path_ = *target_.cache_dir / name_;
        file_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file_) return Err{"Datei erstellen fehlgeschlagen: " + os_error_text(errno)};
        return ok_status();
    }

    Status on_piece(std::string_view piece) override {
        if (int err = write_all(file_.get(), piece)) return Err{"Schreibfehler: " + os_error_text(err)};
        digest_.update(piece);
        downloaded_ += piece.size();
        if (target_.on_progress) target_.on_progress(progress_of(downloaded_, total_));
        return ok_status();
    }

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t downloaded() const { return downloaded_; }
    std::uint64_t total() const { return total_; }
    UniqueFd& file() { return file_; }
    std::string digest_hex() { return digest_.finish_hex(); }

private:
    const DownloadTarget& target_;
    std::filesystem::path name_;
    std::filesystem::path path_;
    UniqueFd file_;
    Sha256Digest digest_;
    std::uint64_t downloaded_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace

OrderedJson to_json(const DownloadProgress& progress) {
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, progress.percent).ptr;
    double percent = 0.0;
    std::from_chars(buf, end, percent);
    OrderedJson j = OrderedJson::object();
    j["downloaded"] = progress.downloaded;
    j["total"] = progress.total;
    j["percent"] = percent;
    return j;
}

std::string download_file_name(std::string_view url) {
    auto slash = url.rfind('/');
    std::string name(slash == std::string_view::npos ? url : url.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") return "update.AppImage";
    return name;
}

Result<std::filesystem::path> download_update(const RegistryHttpClient& client, std::string_view url,
                                              const std::optional<std::string>& expected_sha256,
                                              const DownloadTarget& target) {
    FileSink sink(target, download_file_name(url));
    if (auto failure = client.get(url, sink)) {
        switch (failure->kind) {
            case HttpFailure::request: return Err{"Download-Fehler: " + failure->cause};
            case HttpFailure::body: return Err{"Download-Chunk-Fehler: " + failure->cause};
            case HttpFailure::sink: return Err{failure->cause};
        }
    }
    // A write error the kernel held back shows at close.
    if (int err = sink.file().close()) return Err{"Schreibfehler: " + os_error_text(err)};

    const std::uint64_t total = sink.total() != 0 ? sink.total() : sink.downloaded();
    if (target.on_progress) target.on_progress(DownloadProgress{sink.downloaded(), total, 100.0f});

    const std::filesystem::path& path = sink.path();
    const std::string computed = sink.digest_hex();
    if (expected_sha256 && !digests_equal(*expected_sha256, computed)) {
        ::unlink(path.c_str());
        return Err{"SHA256-Mismatch: erwartet " + *expected_sha256 + ", berechnet " + computed};
    }

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Err{"Metadata-Fehler: " + os_error_text(errno)};
    if (::chmod(path.c_str(), 0755) != 0) return Err{"Permissions-Fehler: " + os_error_text(errno)};

    if (target.verified) target.verified->record(path, computed);
    std::cout << "✅ Update heruntergeladen + verifiziert: " << path.string() << std::endl;
    return path;
}

}  // namespace velmora
