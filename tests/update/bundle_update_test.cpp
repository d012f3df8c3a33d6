// The bundle update against a local HTTPS server (test CA trusted through the automation-only
// variable) with the real tar and npm: stages, unpacking, offline `npm ci`, the secrets kept from
// the children, and every refusal leaving the bundle directory as it was.
#include "update/bundle_update.hpp"

#include "core/unique_fd.hpp"
#include "http_test_support.hpp"
#include "install_test_support.hpp"
#include "support/scoped_env.hpp"
#include "update/sha256_digest.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

namespace velmora {
namespace {

using install_test::env_of;
using install_test::read_file;
using install_test::RecordingEvents;
using install_test::run_ok;
using install_test::TempDir;
using install_test::write_file;
namespace fs = std::filesystem;

// The HTTPS server: node with a server certificate of a test CA made here by openssl; ended by
// closing its input and killing it, also when the test fails.
class HttpsFileServer {
public:
    // Waits for the server's first line, such as "port 43210", for up to 20 seconds. The
    // constructor does not throw on failure: the port stays 0, and SetUp() stops the test on that.
    explicit HttpsFileServer(const fs::path& certs, const fs::path& served) {
        ProcessOptions options;
        options.stdin_from = StdinFrom::pipe;
        options.stderr_to = OutputTo::inherit;
        auto spawned = spawn_process({"node", VELMORA_BUNDLE_SERVER, (certs / "server.pem").string(),
                                      (certs / "server.key").string(), served.string()},
                                     options);
        if (!spawned.ok()) return;
        process_ = std::move(*spawned);
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{process_.stdout_r.get(), POLLIN, 0};
            // The short poll lets the loop look at the deadline again even when the server prints
            // nothing.
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[64];
            ssize_t n = ::read(process_.stdout_r.get(), buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        // Skipping the 5 characters of "port " leaves the digits and the newline; stoi stops at
        // the newline.
        if (line.rfind("port ", 0) == 0) port_ = std::stoi(line.substr(5));
    }
    ~HttpsFileServer() {
        process_.stdin_w.reset();
        // The test on the pid matters: kill() takes 0 as the caller's process group and -1 as
        // every process it may signal.
        if (process_.pid > 0) ::kill(process_.pid, SIGKILL);
    }
    int port() const { return port_; }

private:
    SpawnedProcess process_;
    int port_ = 0;
};

// Makes a CA valid for two days and a server certificate signed by it. ca.pem is what the client
// is told to trust; the server gets server.pem and server.key.
void make_test_certificates(const fs::path& dir) {
    const std::string d = dir.string();
    run_ok({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
            "-days", "2", "-subj", "/CN=Velmora Test CA"});
    run_ok({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out", d + "/server.csr",
            "-subj", "/CN=127.0.0.1"});
    // base() addresses the server by its IP, so the certificate has to carry that IP as a subject
    // alternative name. It comes from a separate file because openssl x509 does not take
    // extensions over from the request by default.
    write_file(dir / "server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run_ok({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
            "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/server.ext"});
}

// A Node package without dependencies whose install script writes the environment it got.
void make_package(const fs::path& dir, const std::string& marker) {
    // The package files go to the top of the tree, where npm looks for them, and the marker into a
    // subfolder. npm ci refuses a lock file that disagrees with package.json, so change the name,
    // version or scripts in both.
    fs::create_directories(dir / "package");
    write_file(
        dir / "package.json",
        R"({"name":"velmora-bundle","version":"1.0.0","scripts":{"install":"node -e \"require('fs').writeFileSync('install-env.json', JSON.stringify(process.env))\""}})");
    write_file(
        dir / "package-lock.json",
        R"({"name":"velmora-bundle","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{"":{"name":"velmora-bundle","version":"1.0.0","hasInstallScript":true}}})");
    write_file(dir / "package/marker.txt", marker);
}

// Payloads are JSON text, so a stage appears with its quotes, as in "\"download\"". The order of
// the events is kept, which lets tests see where an update stopped.
std::vector<std::string> stages(const RecordingEvents& events) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events.events()) {
        EXPECT_EQ(name, "bundle-progress");
        out.push_back(payload);
    }
    return out;
}

std::string sha256_hex(const std::string& bytes) {
    Sha256Digest d;
    d.update(bytes);
    return d.finish_hex();
}

class BundleUpdateTest : public ::testing::Test {
protected:
    // Generating RSA keys is slow, so the certificates are made once and shared by the tests of
    // this suite; each test still starts its own server.
    static void SetUpTestSuite() {
        certs_ = new TempDir();
        make_test_certificates(certs_->path());
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }

    // The server is a member and has already been started when SetUp() runs, so its port can go
    // into the registry address below.
    void SetUp() override {
        ASSERT_GT(server.port(), 0) << "the HTTPS test server did not start";
        fs::create_directories(home / ".local/share/velmora");
        write_file(bundle_dir() / "kept.txt", "from before");
        fs::create_directories(tmp / "t");
        // These variables go into the environment of the test process itself, while HOME, TMPDIR
        // and the wrapper flag reach the updater through the map given to run_update().
        env.set("VELMORA_AUTOMATION", "1");
        env.set("VELMORA_TEST_CA_FILE", (certs_->path() / "ca.pem").string());
        env.set("VELMORA_UPDATE_REGISTRY", base());
        env.set("VELMORA_UPDATE_OWNER", "owner");
        // This value and the database password are the strings that must not turn up in the
        // install script's environment.
        env.set("VELMORA_UPDATE_TOKEN", "registry-secret");
        env.set("CLAUDE_MYSQL_PASS", "db-secret");
        // npm works offline here: no registry, no audit, its cache inside the scratch directory.
        env.set("npm_config_offline", "true");
        env.set("npm_config_audit", "false");
        env.set("npm_config_fund", "false");
        env.set("npm_config_update_notifier", "false");
        env.set("npm_config_cache", (tmp / "npm-cache").string());
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(server.port()); }
    std::string url(const std::string& name) const {
        return base() + "/api/packages/owner/generic/velmora/latest/" + name;
    }
    fs::path bundle_dir() const { return home / ".local/share/velmora"; }

    // Packs `tree` into the served directory as `name`; answers the archive's bytes.
    std::string serve(const fs::path& tree, const std::string& name, std::vector<std::string> members = {"."}) {
        // The default member "." packs the whole tree. A test that names its members also fixes
        // their order in the archive. The arguments are passed as a list, so a file name with a
        // space needs no quoting.
        std::vector<std::string> argv{"tar", "-czf", (served / name).string(), "-C", tree.string()};
        argv.insert(argv.end(), members.begin(), members.end());
        run_ok(argv);
        return read_file(served / name);
    }

    // start() reports through the callback, and this waits up to 120 seconds for it. The
    // environment is passed on exactly as given, so a test can leave out HOME by calling this
    // directly.
    Status run_update(const std::string& bundle_url, std::optional<std::string> digest,
                      const std::map<std::string, std::string>& all_env) {
        update_test::Outcome<Status> outcome;
        updater.start({bundle_url, std::move(digest)}, &events, env_of(all_env), outcome.callback());
        return outcome.wait(std::chrono::seconds(120));
    }
    Status update(const std::string& bundle_url, std::optional<std::string> digest,
                  std::map<std::string, std::string> extra_env = {{"VELMORA_NIX_WRAPPER", "1"}}) {
        // emplace() does not overwrite, so a value the test passed wins: a TMPDIR of "" stays
        // empty, and only missing entries are filled in.
        extra_env.emplace("HOME", home.string());
        extra_env.emplace("TMPDIR", (tmp / "t").string());
        return run_update(bundle_url, std::move(digest), extra_env);
    }

    // Checks three places: the bundle still holds just its one file, the temporary folder is
    // empty, and nothing lies beside the bundle. It fits only tests that left the bundle as
    // SetUp() made it.
    void expect_bundle_dir_untouched() {
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(bundle_dir())) entries.push_back(e.path().filename());
        EXPECT_EQ(entries, std::vector<fs::path>{"kept.txt"});
        EXPECT_TRUE(fs::is_empty(tmp / "t"));
        // No staging directory is left beside the bundle.
        std::vector<fs::path> beside;
        for (const auto& e : fs::directory_iterator(bundle_dir().parent_path())) beside.push_back(e.path().filename());
        EXPECT_EQ(beside, std::vector<fs::path>{"velmora"});
    }

    static TempDir* certs_;
    TempDir served_dir;
    // The order of the members matters. The server needs the served path when it is constructed,
    // and destruction runs backwards: the updater and the loop go first, then the environment is
    // restored, the server is killed and its folder removed.
    fs::path served = served_dir.path();
    HttpsFileServer server{certs_->path(), served};
    TempDir home_dir;
    fs::path home = home_dir.path();
    TempDir tmp_dir;
    fs::path tmp = tmp_dir.path();
    TempDir tree_dir;
    fs::path tree = tree_dir.path();
    RecordingEvents events;
    velmora::testing::ScopedEnv env;
    // Held as a shared pointer so that a test can run a second updater on the same loop.
    std::shared_ptr<HttpLoop> loop = std::make_shared<HttpLoop>();
    BundleUpdater updater{loop};
};

TempDir* BundleUpdateTest::certs_ = nullptr;

TEST_F(BundleUpdateTest, UnpacksOverTheBundleKeepsWhatItDoesNotHoldAndInstallsOfflineWithoutTheSecrets) {
    make_package(tree, "new bundle");
    serve(tree, "bundle 1.tar.gz");
    // What the user keeps in the bundle folder: the voice models and files of their own, also in a
    // folder the archive brings too. The archive's own files are older versions there.
    std::string model(300000, '\0');
    // The bytes run through the values 0 to 250 in a mixed order, for example 0, 138, 25 for the
    // first three. A model that was cut, shifted or treated as text would no longer compare equal.
    for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 7919 % 251);
    const std::map<std::string, std::string> kept = {
        {"models/de_DE-voice.onnx", model},
        {"models/de_DE-voice.onnx.json", R"({"audio":{"sample_rate":22050}})"},
        {"kept.txt", "from before"},
        {"package/notes-of-mine.txt", "mine"},
    };
    struct Layout {
        const char* label;
        bool linked;  // the bundle directory is a symbolic link to a folder of the user's
    };
    for (const Layout layout : {Layout{"a folder", false}, Layout{"a link to a folder", true}}) {
        SCOPED_TRACE(layout.label);
        events.clear();
        // On a link, remove_all() deletes the link and not the folder behind it, which is why the
        // folder is removed separately below. Without a link both paths are the same and the
        // second call finds nothing.
        fs::remove_all(bundle_dir());
        const fs::path folder = layout.linked ? home / "my bundle" : bundle_dir();
        fs::remove_all(folder);
        fs::create_directories(folder / "models");
        fs::create_directories(folder / "package");
        for (const auto& [name, bytes] : kept) write_file(folder / name, bytes);
        write_file(folder / "package/marker.txt", "old bundle");
        // The link can be made only after the old bundle directory is gone, and the folder must be
        // filled first or at least exist for the update to write into it.
        if (layout.linked) fs::create_directory_symlink(folder, bundle_dir());

        // The file name contains a space and url() inserts it as it is, so this also covers an
        // address that is not percent-encoded.
        const Status done = update(url("bundle 1.tar.gz"), std::nullopt);  // unverified when no digest is given
        ASSERT_TRUE(done.ok()) << done.error();

        EXPECT_EQ(stages(events),
                  (std::vector<std::string>{"\"download\"", "\"extract\"", "\"npm-install\"", "\"done\""}));
        EXPECT_EQ(read_file(folder / "package/marker.txt"), "new bundle");
        for (const auto& [name, bytes] : kept) EXPECT_EQ(read_file(folder / name), bytes) << name;
        // symlink_status() looks at the entry itself. An update that put a real folder in place of
        // the user's link would still pass the content checks above, but not this one.
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(bundle_dir())), layout.linked);
        if (layout.linked) EXPECT_EQ(fs::read_symlink(bundle_dir()), folder);
        const std::string child_env = read_file(folder / "install-env.json");
        // Finding HOME shows that the script ran and wrote a real environment; without that, the
        // searches for absent names below would pass on an empty file.
        ASSERT_NE(child_env.find("\"HOME\""), std::string::npos);
        EXPECT_EQ(child_env.find("VELMORA_UPDATE_TOKEN"), std::string::npos);
        EXPECT_EQ(child_env.find("registry-secret"), std::string::npos);
        EXPECT_EQ(child_env.find("CLAUDE_MYSQL_PASS"), std::string::npos);
        EXPECT_EQ(child_env.find("db-secret"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(tmp / "t"));  // the temporary archive is gone
        // The search is made next to the real folder, which for the linked layout is the home
        // directory and not the link's parent.
        for (const auto& e : fs::directory_iterator(folder.parent_path()))
            EXPECT_EQ(e.path().filename().string().rfind(".velmora-bundle-staging-", 0), std::string::npos) << e.path();
    }
}

TEST_F(BundleUpdateTest, AFileTooLargeToWriteFailsTheUpdateWithThePreviousBundleIntact) {
    make_package(tree, "new bundle");
    // Zeros compress to almost nothing: the archive fits under the limit, its big file does not.
    write_file(tree / "package/big.bin", std::string(2 << 20, '\0'));
    // The small members come before the big one, so some files are already unpacked when the write
    // fails and the cleanup has something to remove.
    serve(tree, "big.tar.gz", {"package.json", "package-lock.json", "package/marker.txt", "package/big.bin"});

    // Lowers the file size limit of the whole process to 1 MiB, half the size of the 2 MiB file,
    // and restores the limit and the signal handler at the end of the scope.
    struct FileSizeLimit {
        rlimit before{};
        void (*handler)(int) = nullptr;
        FileSizeLimit() {
            ::getrlimit(RLIMIT_FSIZE, &before);
            // The default action of this signal would end the test process before the update could
            // report an error.
            handler = ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
            rlimit limit = before;
            // Only the soft limit is lowered. An unprivileged process may raise it again up to the
            // hard limit, but could not raise a lowered hard limit.
            limit.rlim_cur = 1 << 20;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ~FileSizeLimit() {
            ::setrlimit(RLIMIT_FSIZE, &before);
            ::signal(SIGXFSZ, handler);
        }
    };
    // Declared outside the block so that the limit is lifted again before the results are checked.
    Status failed = ok_status();
    {
        FileSizeLimit limit;
        failed = update(url("big.tar.gz"), std::nullopt);
    }
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              "Bundle-Entpacken fehlgeschlagen: package/big.bin: Schreibfehler: File too large (os error 27) — das "
              "bisherige Bundle bleibt unverändert");
    // The missing "npm-install" shows that npm is not started on a partly unpacked bundle.
    EXPECT_EQ(stages(events), (std::vector<std::string>{"\"download\"", "\"extract\""}));
    expect_bundle_dir_untouched();
    EXPECT_EQ(read_file(bundle_dir() / "kept.txt"), "from before");
}

TEST_F(BundleUpdateTest, RefusalsBeforeUnpackingLeaveTheBundleAsItWas) {
    make_package(tree, "new bundle");
    // The archive's bytes are kept to compute the digest that the mismatch message has to report.
    const std::string bytes = serve(tree, "good.tar.gz");
    write_file(tree / "abs.txt", "x");
    run_ok({"tar", "-czPf", (served / "absolute.tar.gz").string(), (tree / "abs.txt").string()});
    // 64 hex digits are the length of a SHA-256 digest, so the expected refusal is the mismatch
    // and not a malformed value.
    const std::string wrong(64, '0');

    struct Case {
        std::string url;
        std::optional<std::string> digest;
        std::string error;
    };
    const Case cases[] = {
        {url("good.tar.gz"), wrong,
         "Bundle beschädigt oder verändert — nichts wurde installiert (Bundle-SHA256-Mismatch: erwartet " + wrong +
             ", bekommen " + sha256_hex(bytes) + ")"},
        {url("absolute.tar.gz"), std::nullopt, "Bundle enthält unzulässige Einträge: " + (tree / "abs.txt").string()},
        {url("absent.tar.gz"), std::nullopt, "Bundle-HTTP-Fehler: 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The recorder belongs to the fixture and would otherwise still hold the stages of the
        // case before.
        events.clear();
        const Status failed = update(c.url, c.digest);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), c.error);
        // All three cases stop before "extract" is announced, including the archive whose member
        // names are refused.
        EXPECT_EQ(stages(events), std::vector<std::string>{"\"download\""});
        expect_bundle_dir_untouched();
    }
}

TEST_F(BundleUpdateTest, AFailingNpmReportsAtMostTenLinesAndNoLaterStage) {
    make_package(tree, "new bundle");
    // Removed before packing, so the archive itself lacks it and unpacking still succeeds; the
    // failure comes from npm alone.
    fs::remove(tree / "package-lock.json");  // npm ci needs the lock file
    const std::string bytes = serve(tree, "nolock.tar.gz");
    // The right digest is given here, so this run also passes through the comparison that
    // succeeds.
    const Status failed = update(url("nolock.tar.gz"), sha256_hex(bytes));
    ASSERT_FALSE(failed.ok());
    const std::string prefix = "npm ci --omit=dev schlug fehl (exit exit status: 1): ";
    ASSERT_EQ(failed.error().rfind(prefix, 0), 0u) << failed.error();
    const std::string lines = failed.error().substr(prefix.size());
    EXPECT_FALSE(lines.empty());
    // Newlines only separate the lines, so at most 9 of them mean at most 10 lines.
    EXPECT_LE(std::count(lines.begin(), lines.end(), '\n'), 9);
    EXPECT_EQ(stages(events), (std::vector<std::string>{"\"download\"", "\"extract\"", "\"npm-install\""}));
    expect_bundle_dir_untouched();  // npm ran in the staging directory; the old bundle stays
}

TEST_F(BundleUpdateTest, AHangingNpmEndsAtItsDeadline) {
    make_package(tree, "new bundle");
    // An install script that never ends.
    write_file(
        tree / "package.json",
        R"({"name":"velmora-bundle","version":"1.0.0","scripts":{"install":"node -e \"setInterval(()=>{},1000)\""}})");
    serve(tree, "hang.tar.gz");
    // A separate updater is needed because the deadline is fixed at construction. The 3000 ms
    // appear as "3 s" in the expected text.
    BundleUpdater quick(loop, BundleDeadlines{std::chrono::milliseconds(3000)});
    update_test::Outcome<Status> outcome;
    // This call goes around update(), so the wrapper flag and HOME have to be passed here.
    quick.start({url("hang.tar.gz"), std::nullopt}, &events,
                env_of({{"VELMORA_NIX_WRAPPER", "1"}, {"HOME", home.string()}}), outcome.callback());
    const Status failed = outcome.wait(std::chrono::seconds(60));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(
        failed.error(),
        "npm ci --omit=dev wurde nach 3 s abgebrochen (Zeitlimit überschritten); das bisherige Bundle bleibt unverändert");
    expect_bundle_dir_untouched();
}

// A gzip-compressed tar written header by header, for archives no tar program would make.
class CraftedTar {
public:
    // One 512-byte header; `version` goes into the two bytes after "ustar\0".
    CraftedTar& member(const std::string& name, char type, const std::string& data = "", const std::string& link = "",
                       const std::string& prefix = "", std::uint64_t size_field = UINT64_MAX,
                       const char* version = "00") {
        // The block starts as zeros, so short texts end in NUL and unset fields stay empty. The
        // offsets below are those of the ustar header; texts longer than their field are cut.
        std::string h(512, '\0');
        h.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
        // Numbers are octal text: 7 digits and the NUL fill the 8 bytes, here "0000644".
        std::snprintf(&h[100], 8, "%07o", 0644u);
        std::snprintf(&h[108], 8, "%07o", 0u);
        std::snprintf(&h[116], 8, "%07o", 0u);
        // UINT64_MAX stands for the real data length. Another value lets the header claim a size
        // that does not match what follows, as the directory with 512 claimed bytes and no data
        // does: a reader that skipped them would jump over the FIFO's header.
        const std::uint64_t size = size_field == UINT64_MAX ? data.size() : size_field;
        // 11 octal digits and a NUL fill the 12 bytes; 512 becomes "00000001000".
        std::snprintf(&h[124], 12, "%011llo", static_cast<unsigned long long>(size));
        std::snprintf(&h[136], 12, "%011o", 0u);
        h[156] = type;
        h.replace(157, std::min<std::size_t>(link.size(), 100), link.substr(0, 100));
        // The explicit length keeps the NUL that belongs to the magic text.
        h.replace(257, 6, std::string("ustar\0", 6));
        // Other version bytes test that the prefix field still counts as part of the name:
        // "../../.." and "pwned-by-prefix" must be joined before the check, or the name would look
        // harmless.
        h[263] = version[0];
        h[264] = version[1];
        h.replace(345, std::min<std::size_t>(prefix.size(), 155), prefix.substr(0, 155));
        // The checksum is defined over the header with its own field filled with spaces, so this
        // must come after the other fields are set and before the sum.
        h.replace(148, 8, "        ");
        unsigned sum = 0;
        // Bytes are added as unsigned; a signed char above 127 would lower the sum and readers
        // would reject the header.
        for (unsigned char c : h) sum += c;
        // Writes 6 octal digits and a NUL; the eighth byte of the field is a space.
        std::snprintf(&h[148], 8, "%06o", sum);
        h[155] = ' ';
        bytes_ += h;
        std::string body = data;
        // Data is padded to whole 512-byte blocks: 0 bytes stay 0, 1 becomes 512, 512 stays 512
        // and 513 becomes 1024.
        body.resize((body.size() + 511) / 512 * 512, '\0');
        bytes_ += body;
        return *this;
    }
    CraftedTar& raw(const std::string& bytes) {
        bytes_ += bytes;
        return *this;
    }
    // The archive, gzip-compressed by the gzip program.
    std::string gz() const {
        ProcessOptions options;
        options.stdin_from = StdinFrom::bytes;
        // Two zero blocks of 512 bytes mark the end of a tar archive.
        options.stdin_bytes = bytes_ + std::string(1024, '\0');
        auto out = run_process({"gzip", "-c"}, options);
        EXPECT_TRUE(out.ok() && out->status.success());
        return out ? out->stdout_bytes : std::string();
    }

private:
    std::string bytes_;
};

std::string package_json() { return R"({"name":"velmora-bundle","version":"1.0.0"})"; }
std::string package_lock() {
    return R"({"name":"velmora-bundle","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{"":{"name":"velmora-bundle","version":"1.0.0"}}})";
}

TEST_F(BundleUpdateTest, CraftedArchivesWriteNothingOutsideAndNeverHang) {
    // Each archive is installed in turn and has its own outcome: refused with its error, or
    // installed (empty text) with its members only inside the bundle directory.
    struct Step {
        std::string archive;
        std::string error;
    };
    struct Case {
        const char* label;
        std::vector<Step> steps;
        const char* kept = nullptr;  // a file the last install leaves inside the bundle, as a plain file
    };
    // The package files follow the crafted members, so an archive that passes the check can also
    // go through npm. The FIFO case cannot use this, as its package.json is the FIFO itself.
    auto with_package = [](CraftedTar t) {
        t.member("package.json", '0', package_json()).member("package-lock.json", '0', package_lock());
        return t.gz();
    };
    const std::string refused = "Bundle enthält unzulässige Einträge: ";
    std::string deep;  // 20,000 folders deep, in a GNU long-name record
    // 20000 times 2 characters and the 3 of "end" give the 40003 bytes named in the expected
    // error. The NUL added to the record's data is not counted.
    for (int i = 0; i < 20000; ++i) deep += "a/";
    deep += "end";
    // In the first case, a/a/a/l with target ../../.. leads just to the top of the bundle when the
    // folders are real, so it is accepted. If the earlier link "a" to "." were followed, "l" would
    // land in the bundle's top folder and lead three levels up to the home directory, and the
    // third archive would write its file there.
    const Case cases[] = {
        // Each bundle is unpacked into an empty directory and moved over the bundle without following
        // a link there: a link left by the one before is replaced, never written through.
        {"links of an earlier bundle are not followed",
         {{with_package(CraftedTar().member("a", '2', "", ".")), ""},
          {with_package(CraftedTar().member("a/a/a/l", '2', "", "../../..")), ""},
          {with_package(CraftedTar().member("l/pwned-by-bundle", '0', "pwned")), ""}},
         "l/pwned-by-bundle"},
        {"the same links in one archive",
         {{with_package(CraftedTar()
                            .member("a", '2', "", ".")
                            .member("a/a/a/l", '2', "", "../../..")
                            .member("l/pwned-by-bundle", '0', "pwned")),
           refused + "a/a/a/l"}}},  // a member through the link before it
        {"FIFO named package.json",
         {{CraftedTar().member("package.json", '6').member("package-lock.json", '0', package_lock()).gz(),
           refused + "package.json"}}},
        {"directory header with a size",
         {{with_package(CraftedTar().member("d/", '5', "", "", "", 512).member("hidden-fifo", '6')),
           refused + "hidden-fifo"}}},
        {"a member name deeper than any path may be",
         {{with_package(CraftedTar()
                            .member("././@LongLink", 'L', deep + std::string(1, '\0'))
                            .member("deep-placeholder", '0', "x")),
           refused + deep.substr(0, 100) +
               "… (Pfad mit 40003 Bytes, länger als die Grenze des Systems von 4095 Bytes)"}}},
        {"ustar header with other version bytes and a prefix",
         {{with_package(CraftedTar().member("pwned-by-prefix", '0', "pwned", "", "../../..", UINT64_MAX, "xx")),
           refused + "../../../pwned-by-prefix"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The steps of a case build on each other: the bundle left by one archive is the target of
        // the next.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("archive " + std::to_string(i));
            const std::string name = "crafted-" + std::to_string(i) + ".tar.gz";
            write_file(served / name, c.steps[i].archive);
            const auto started = std::chrono::steady_clock::now();
            const Status result = update(url(name), std::nullopt);
            // The time limit catches a reader that blocks, for example by opening a FIFO that has
            // no writer.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
            // Success is turned into empty text, so a single comparison covers both an installed
            // archive and the exact refusal.
            EXPECT_EQ(result.ok() ? std::string() : result.error(), c.steps[i].error);
        }
        if (c.kept) {
            // The status of the entry itself is used here, so a link to a regular file would not
            // pass. The parent folder is checked the same way, as it had the name of a link in an
            // earlier archive.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(bundle_dir() / c.kept)));
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(bundle_dir() / fs::path(c.kept).parent_path())));
        }
        // From the bundle folder, three levels up is the home directory, two is .local and one is
        // .local/share; these are the places a followed link or a kept ".." could reach.
        EXPECT_FALSE(fs::exists(home / "pwned-by-bundle"));
        EXPECT_FALSE(fs::exists(home / ".local/pwned-by-bundle"));
        EXPECT_FALSE(fs::exists(home / ".local/share/pwned-by-bundle"));
        EXPECT_FALSE(fs::exists(home / "pwned-by-prefix"));
        EXPECT_FALSE(fs::exists(home / ".local/share/pwned-by-prefix"));
        for (const auto& e : fs::recursive_directory_iterator(home)) {
            EXPECT_FALSE(e.is_fifo()) << e.path();
            EXPECT_FALSE(e.is_block_file() || e.is_character_file()) << e.path();
        }
    }
}

// Moves the test into a working directory that is gone, where nothing can be made by a relative
// path; the old working directory comes back when the object goes.
class GoneWorkingDirectory {
public:
    // The old directory is kept as an open descriptor, taken before the move, because fchdir() can
    // return to it without any path.
    explicit GoneWorkingDirectory(const fs::path& dir) : old_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        fs::create_directory(dir);
        EXPECT_EQ(::chdir(dir.c_str()), 0);
        // Linux lets an empty directory be removed while it is the working directory. The process
        // stays in it, but creating a file by a relative path then fails.
        fs::remove(dir);
    }
    ~GoneWorkingDirectory() { EXPECT_EQ(::fchdir(old_.get()), 0); }
    GoneWorkingDirectory(const GoneWorkingDirectory&) = delete;
    GoneWorkingDirectory& operator=(const GoneWorkingDirectory&) = delete;

private:
    UniqueFd old_;
};

TEST_F(BundleUpdateTest, AnEmptyTmpdirMeansTmpNotTheWorkingDirectory) {
    make_package(tree, "new bundle");
    serve(tree, "bundle.tar.gz");
    // Comes after packing and serving, so that only the update runs without a usable working
    // directory. As a local object it restores the old one before the fixture removes its folders.
    GoneWorkingDirectory cwd(tmp / "gone");

    // An updater that joined the empty value with a file name would get a relative path and fail
    // to create its archive here.
    const Status done = update(url("bundle.tar.gz"), std::nullopt, {{"VELMORA_NIX_WRAPPER", "1"}, {"TMPDIR", ""}});
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(read_file(bundle_dir() / "package/marker.txt"), "new bundle");
}

TEST_F(BundleUpdateTest, NothingHappensOutsideTheWrapperAndNothingWithoutAHome) {
    // This archive is not served in this test, and the next address uses another port, so an
    // attempted download would end in an error. Success without events therefore means that
    // nothing was tried; a flag of "true" counts as little as a missing one.
    EXPECT_TRUE(update(url("good.tar.gz"), std::nullopt, {{"VELMORA_NIX_WRAPPER", "true"}}).ok());
    EXPECT_TRUE(update("https://127.0.0.1:1/x.tar.gz", std::nullopt, {}).ok());
    EXPECT_TRUE(events.events().empty());
    expect_bundle_dir_untouched();

    // Calls run_update() directly, because update() would fill in HOME.
    const Status no_home = run_update(url("good.tar.gz"), std::nullopt, {{"VELMORA_NIX_WRAPPER", "1"}});
    EXPECT_EQ(no_home.error(), "$HOME nicht gesetzt: environment variable not found");
    EXPECT_TRUE(events.events().empty());
}

TEST(BundleExitText, ExitCodesAndSignals) {
    // Each status holds an exit code and a signal number. A process ended by a signal has the code
    // -1, and the text then gives the signal's number and name.
    const std::pair<ExitStatus, const char*> cases[] = {
        {{0, 0}, "exit status: 0"},
        {{2, 0}, "exit status: 2"},
        {{-1, SIGKILL}, "signal: 9 (SIGKILL)"},
        {{-1, SIGTERM}, "signal: 15 (SIGTERM)"},
        {{-1, SIGSEGV}, "signal: 11 (SIGSEGV)"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(bundle_exit_text(status), text);
}

}  // namespace
}  // namespace velmora
