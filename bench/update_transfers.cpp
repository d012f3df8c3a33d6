// Benchmark of the self-updater's two transfers a user starts, against a plain-http registry of this
// process (a registry without a token may be plain http on its own origin):
//  1. memory: the peak resident size of the process while a bundle update of a large archive
//     (random bytes, so it does not shrink when compressed) runs from the download to npm;
//  2. waiting: with 8 checks hanging at the registry (no answer; their head deadline here 3 s, 30 s
//     in the program), how long until a download the user starts is through, retried every 20 ms
//     while it is refused.
//
//   build/release/bench/bench_update_transfers [archive MiB=200]
//
// Before/after are two builds of this file run alternately (the file compiles against both).
//
// Measured on the development machine (200 MiB archive, builds before and after run alternately,
// three runs before and two after, at load averages of 16-110 on a shared machine): with the
// archive held in memory the peak resident size rose by 260-291 MiB during the update; streamed to
// its file by 3.2 MiB. The download behind 8 hung checks was refused until the checks' deadline
// ended them and came through after 2818-2826 ms (132-137 tries); with slots of its own it comes
// through at the first try in 8-35 ms.
#include "core/events.hpp"
#include "core/process_runner.hpp"
#include "lib/loopback_listener.hpp"
#include "update/bundle_update.hpp"
#include "update/http_client.hpp"
#include "update/http_loop.hpp"
#include "update/update_download.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Plain-http registry: "/stall…" is read and never answered, "/build" answers a few bytes, any
// other path is a file of `served` streamed in 64 KiB writes.
class Registry {
public:
    explicit Registry(fs::path served)
        : served_(std::move(served)), listener_(64, [this](int c) { std::thread([this, c] { serve(c); }).detach(); }) {}
    std::string origin() const { return listener_.origin(); }

private:
    static void send_all(int c, const char* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
            if (w <= 0) return;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    void serve(int c) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t r = ::recv(c, buf, sizeof buf, 0);
            if (r <= 0) return (void)::close(c);
            head.append(buf, static_cast<std::size_t>(r));
        }
        const auto sp = head.find(' ');
        const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
        if (path.rfind("/stall", 0) == 0) return;  // held open, never answered
        if (path == "/build") {
            const std::string r = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnew build";
            send_all(c, r.data(), r.size());
            return (void)::close(c);
        }
        std::ifstream in(served_ / path.substr(1), std::ios::binary);
        const auto size = fs::file_size(served_ / path.substr(1));
        const std::string h =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        send_all(c, h.data(), h.size());
        std::vector<char> block(std::size_t{64} * 1024);
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
            send_all(c, block.data(), static_cast<std::size_t>(in.gcount()));
        ::close(c);
    }

    fs::path served_;
    bench::LoopbackListener listener_;
};

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

void run_ok(const std::vector<std::string>& argv, const fs::path& dir = {}) {
    ProcessOptions options;
    options.dir = dir;
    auto out = run_process(argv, options);
    if (!out || !out->status.success()) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::_Exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 200;
    char tmpl[] = "/tmp/velmora-bench-transfers-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    for (const char* d : {"served", "tree", "home", "tmp", "cache", "npm-cache"}) fs::create_directories(dir / d);

    // The bundle: a package without dependencies and `mib` MiB of random bytes.
    {
        std::ofstream(dir / "tree/package.json") << R"({"name":"velmora-bundle","version":"1.0.0"})";
        std::ofstream(dir / "tree/package-lock.json")
            << R"({"name":"velmora-bundle","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{"":{"name":"velmora-bundle","version":"1.0.0"}}})";
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::ofstream data(dir / "tree/data.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (long i = 0; i < mib; ++i) {
            random.read(block.data(), static_cast<std::streamsize>(block.size()));
            data.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    run_ok(
        {"tar", "-I", "gzip -1", "-cf", (dir / "served/bundle.tar.gz").string(), "-C", (dir / "tree").string(), "."});
    fs::remove(dir / "tree/data.bin");

    auto* registry = new Registry(dir / "served");  // left alive: held connections stay open
    ::setenv("VELMORA_UPDATE_REGISTRY", registry->origin().c_str(), 1);
    ::setenv("VELMORA_UPDATE_OWNER", "me", 1);
    ::unsetenv("VELMORA_UPDATE_TOKEN");
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("npm_config_offline", "true", 1);
    ::setenv("npm_config_audit", "false", 1);
    ::setenv("npm_config_fund", "false", 1);
    ::setenv("npm_config_update_notifier", "false", 1);
    ::setenv("npm_config_cache", (dir / "npm-cache").c_str(), 1);

    auto loop = std::make_shared<HttpLoop>();

    // 1. Memory of a bundle update.
    {
        const long rss_before = status_kib("VmRSS:");
        BundleUpdater updater(loop);
        std::promise<Status> done;
        const std::string home = (dir / "home").string();
        const std::string tmp = (dir / "tmp").string();
        updater.start(
            {registry->origin() + "/bundle.tar.gz", std::nullopt}, nullptr,
            [home, tmp](const char* name) -> std::optional<std::string> {
                const std::string n = name;
                if (n == "VELMORA_NIX_WRAPPER") return "1";
                if (n == "HOME") return home;
                if (n == "TMPDIR") return tmp;
                return std::nullopt;
            },
            [&done](Status s) { done.set_value(std::move(s)); });
        Status status = done.get_future().get();
        const long peak = status_kib("VmHWM:");
        std::printf("bundle update of a %ld MiB archive: %s; resident before %.1f MiB, peak %.1f MiB (+%.1f MiB)\n",
                    mib, status.ok() ? "ok" : status.error().c_str(), static_cast<double>(rss_before) / 1024.0,
                    static_cast<double>(peak) / 1024.0, static_cast<double>(peak - rss_before) / 1024.0);
    }

    // 2. A user's download while 8 checks hang.
    {
        auto client = RegistryHttpClient::create(registry_access_from_env(), std::nullopt);
        HttpLimits limits;
        limits.head_timeout = std::chrono::milliseconds(3000);
        client->set_limits(limits);
        struct Discard final : HttpBodySink {
            Status on_head(const HttpHead&) override { return ok_status(); }
            Status on_piece(std::string_view) override { return ok_status(); }
        };
        std::vector<std::shared_ptr<HttpRequestHandle>> checks;
        for (int i = 0; i < 8; ++i)
            checks.push_back(client->get(loop, registry->origin() + "/stall" + std::to_string(i),
                                         std::make_shared<Discard>(), {}, [](const std::optional<HttpFailure>&) {}));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the checks reach the registry

        UpdateDownloads downloads(loop);
        const auto started = Clock::now();
        int tries = 0;
        for (;;) {
            ++tries;
            std::promise<Result<fs::path>> done;
            DownloadTarget target;
            target.cache_dir = dir / "cache";
            downloads.start(*client, registry->origin() + "/build", std::nullopt, target,
                            [&done](Result<fs::path> r) { done.set_value(std::move(r)); });
            auto result = done.get_future().get();
            if (result) break;
            if (Clock::now() - started > std::chrono::seconds(60)) {
                std::printf("download still refused after 60 s: %s\n", result.error().c_str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::printf("download behind 8 hung checks: through after %.1f ms (%d tries)\n", ms, tries);
        for (auto& c : checks) c->cancel("Ende");
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    std::fflush(stdout);
    std::_Exit(0);
}
