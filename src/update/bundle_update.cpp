// Bundle update: download into memory, digest and listing checks, a private temporary archive,
// tar and npm as children without the program's secrets, and the stage events.
#include "update/bundle_update.hpp"

#include "core/atomic_file.hpp"
#include "core/os_error.hpp"
#include "core/private_temp_dir.hpp"
#include "core/temporary_directory.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "update/archive_check.hpp"
#include "update/http_client.hpp"
#include "update/sha256_digest.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <system_error>
#include <unistd.h>

namespace velmora {

namespace {

class MemorySink final : public HttpBodySink {
public:
    Status on_head(const HttpHead& head) override {
        if (head.status < 200 || head.status > 299)
            return Err{"Bundle-HTTP-Fehler: " + status_with_reason(head.status)};
        return ok_status();
    }
    Status on_piece(std::string_view piece) override {
        body_.append(piece);
        return ok_status();
    }
    std::string& body() { return body_; }

private:
    std::string body_;
};

void stage(EventSink* events, const char* name) {
    if (events) events->emit("bundle-progress", Json(name));  // a lost stage event changes nothing
}

// The first ten lines of `bytes` (invalid UTF-8 replaced), joined by line feeds.
std::string first_lines(const std::string& bytes, std::size_t count) {
    const std::string text = unicode::encode(unicode::decode(bytes));
    std::string out;
    std::size_t start = 0, taken = 0;
    while (start < text.size() && taken < count) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (taken) out += '\n';
        out += line;
        ++taken;
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string bundle_exit_text(const ExitStatus& status) {
    if (status.signal == 0) return "exit status: " + std::to_string(status.code);
    std::string text = "signal: " + std::to_string(status.signal);
    if (const char* abbrev = ::sigabbrev_np(status.signal)) text += std::string(" (SIG") + abbrev + ")";
    return text;
}

const std::vector<std::string>& secrets_kept_from_children() {
    static const std::vector<std::string> names{"VELMORA_UPDATE_TOKEN", "CLAUDE_MYSQL_PASS"};
    return names;
}

Status update_bundle(const BundleUpdateRequest& request, EventSink* events, const EnvReader& env) {
    if (env("VELMORA_NIX_WRAPPER") != std::optional<std::string>("1")) return ok_status();

    auto home = env("HOME");
    if (!home) return Err{"$HOME nicht gesetzt: environment variable not found"};
    const std::filesystem::path bundle_dir = std::filesystem::path(*home) / ".local/share/velmora";
    std::error_code ec;
    std::filesystem::create_directories(bundle_dir, ec);
    if (ec) return Err{"Ziel-Verzeichnis konnte nicht angelegt werden: " + os_error_text(ec.value())};

    stage(events, "download");
    auto client = RegistryHttpClient::create(registry_access_from_env(), test_ca_file_from_env());
    if (!client) return Err{client.error()};
    MemorySink sink;
    if (auto failure = client->get(request.bundle_url, sink)) {
        switch (failure->kind) {
            case HttpFailure::request: return Err{"Bundle-Download-Fehler: " + failure->cause};
            case HttpFailure::body: return Err{"Bundle-Body-Fehler: " + failure->cause};
            case HttpFailure::sink: return Err{failure->cause};
        }
    }
    const std::string& body = sink.body();

    if (request.expected_sha256) {
        Sha256Digest digest;
        digest.update(body);
        const std::string computed = digest.finish_hex();
        if (!digests_equal(*request.expected_sha256, computed))
            return Err{"Bundle-SHA256-Mismatch: erwartet " + *request.expected_sha256 + ", bekommen " + computed};
    }
    // Nothing is unpacked that could land outside the bundle directory.
    if (auto checked = check_bundle_archive(body); !checked) return checked;

    auto temp = PrivateTempDir::create(temporary_directory(env("TMPDIR")), "velmora-bundle-");
    if (!temp) return Err{"Bundle-Zwischendatei: " + temp.error()};
    const std::filesystem::path archive = temp->path() / ("velmora-bundle-" + std::to_string(::getpid()) + ".tar.gz");
    {
        UniqueFd file(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) return Err{"Bundle-Zwischendatei: " + os_error_text(errno)};
        if (int err = write_all(file.get(), body)) return Err{"Bundle-Zwischendatei: " + os_error_text(err)};
        if (int err = file.close()) return Err{"Bundle-Zwischendatei: " + os_error_text(err)};
    }

    stage(events, "extract");
    ProcessOptions tar_options;
    tar_options.stdin_from = StdinFrom::inherit;
    tar_options.stdout_to = OutputTo::inherit;
    tar_options.stderr_to = OutputTo::inherit;
    tar_options.env_remove = secrets_kept_from_children();
    auto tar = run_process({"tar", "-xzf", archive.string(), "-C", bundle_dir.string()}, tar_options);
    if (!tar) return Err{"tar konnte nicht gestartet werden: " + tar.error()};
    if (!tar->status.success()) {
        temp->keep();
        return Err{"tar-Extract schlug fehl (exit " + bundle_exit_text(tar->status) + ")"};
    }
    ::unlink(archive.c_str());

    stage(events, "npm-install");
    ProcessOptions npm_options;
    npm_options.dir = bundle_dir;
    npm_options.env_remove = secrets_kept_from_children();
    auto npm = run_process({"npm", "ci", "--omit=dev"}, npm_options);
    if (!npm) return Err{"npm konnte nicht gestartet werden: " + npm.error()};
    if (!npm->status.success())
        return Err{"npm ci --omit=dev schlug fehl (exit " + bundle_exit_text(npm->status) +
                   "): " + first_lines(npm->stderr_bytes, 10)};

    stage(events, "done");
    std::cout << "✅ Bundle aktualisiert in " << bundle_dir.string() << std::endl;
    return ok_status();
}

}  // namespace velmora
