// The update tests' HTTPS registry: a test CA and a server certificate (localhost and 127.0.0.1)
// made with openssl in a scratch directory, and registry_server.mjs started under node with a
// routes file the test rewrites and a request log it reads. The server ends when its stdin pipe
// closes: in the destructor, or with this process if a test dies.
#pragma once

#include "core/json.hpp"
#include "core/process_runner.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace update_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spill(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A directory under /tmp removed with everything in it at the end.
using velmora::testing::TempDir;

// Sets (or with nullopt removes) one environment variable and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class RegistryServer {
public:
    RegistryServer() {
        const fs::path dir = tmp_.path();
        ca_ = dir / "ca.pem";
        routes_ = dir / "routes.json";
        log_ = dir / "requests.log";
        spill(routes_, "{}");
        spill(log_, "");
        spill(dir / "server.ext",
              "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        const std::string ec = "ec", curve = "ec_paramgen_curve:prime256v1";
        run({"openssl", "req",
             "-x509",   "-newkey",
             ec,        "-pkeyopt",
             curve,     "-nodes",
             "-keyout", (dir / "ca.key").string(),
             "-out",    ca_.string(),
             "-days",   "2",
             "-subj",   "/CN=Update Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        run({"openssl", "req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", (dir / "server.key").string(),
             "-out", (dir / "server.csr").string(), "-subj", "/CN=localhost"});
        run({"openssl", "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", ca_.string(), "-CAkey",
             (dir / "ca.key").string(), "-CAcreateserial", "-out", (dir / "server.pem").string(), "-days", "2",
             "-extfile", (dir / "server.ext").string()});

        velmora::ProcessOptions options;
        options.stdin_from = velmora::StdinFrom::pipe;
        options.stderr_to = velmora::OutputTo::inherit;
        auto spawned = velmora::spawn_process({"node", VELMORA_REGISTRY_SERVER, (dir / "server.pem").string(),
                                               (dir / "server.key").string(), routes_.string(), log_.string()},
                                              options);
        if (!spawned) throw std::runtime_error("node: " + spawned.error());
        server_ = std::move(*spawned);
        port_ = read_port();
    }

    ~RegistryServer() { server_.stdin_w.reset(); }

    RegistryServer(const RegistryServer&) = delete;
    RegistryServer& operator=(const RegistryServer&) = delete;

    const fs::path& ca_file() const { return ca_; }
    int port() const { return port_; }
    // "https://127.0.0.1:PORT" (or with another host name for the same server).
    std::string origin(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port_);
    }

    // Path -> route object (see registry_server.mjs); `{}` (which nlohmann reads as null) means none.
    void set_routes(const velmora::Json& routes) {
        spill(routes_, routes.is_null() ? "{}" : routes.dump());
        clear_log();
    }

    void clear_log() { spill(log_, ""); }

    // One object per request since the last set_routes: path, authorization, accept, host.
    std::vector<velmora::Json> requests() const {
        std::vector<velmora::Json> out;
        std::istringstream lines(slurp(log_));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(velmora::Json::parse(line));
        return out;
    }

private:
    static void run(const std::vector<std::string>& argv) {
        velmora::ProcessOptions options;
        options.timeout = std::chrono::seconds(30);
        auto out = velmora::run_process(argv, options);
        if (!out || !out->status.success())
            throw std::runtime_error(argv[0] + " failed: " + (out ? out->stderr_bytes : out.error()));
    }

    int read_port() {
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{server_.stdout_r.get(), POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[64];
            ssize_t n = ::read(server_.stdout_r.get(), buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
            if (auto nl = seen.find('\n'); nl != std::string::npos && seen.rfind("port ", 0) == 0)
                return std::stoi(seen.substr(5, nl - 5));
        }
        throw std::runtime_error("registry server did not start: " + seen);
    }

    // The client takes proxies from the environment; the local server is always reached directly.
    ScopedEnv no_proxy_{"no_proxy", "127.0.0.1,localhost"};
    TempDir tmp_;
    fs::path ca_, routes_, log_;
    velmora::SpawnedProcess server_;
    int port_ = 0;
};

}  // namespace update_test
