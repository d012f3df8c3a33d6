// Benchmark of the mention file search: latency and recall@10 over a generated 100,000-file tree,
// side by side with the pipeline `fdfind --type f | fzf --filter QUERY` when both programs are
// installed. Recall counts, among the first 10 answers, the files whose name contains the query as
// a case-insensitive substring, against min(10, number of such files outside skipped directories).
//
//   bench_context_fuzzy_search [TREE_DIR]   (default: $TMPDIR/velmora-bench-tree-100k, reused once built)
#include "context/file_access.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using velmora::context::fuzzy_search_files;

namespace {

constexpr int kTotalFiles = 100000;

// generate draws from these tables with the literal bounds 30, 10 and 4, which are their lengths;
// adding or removing an entry means changing those bounds too.
const char* const kWords[] = {"user",   "service", "main",  "index",  "config", "handler", "router", "model",
                              "view",   "test",    "utils", "parser", "client", "server",  "auth",   "session",
                              "cache",  "store",   "api",   "db",     "schema", "widget",  "layout", "theme",
                              "logger", "error",   "event", "queue",  "worker", "task"};
const char* const kExts[] = {".rs", ".ts", ".cpp", ".hpp", ".py", ".md", ".json", ".js", ".go", ".txt"};
const char* const kSeps[] = {"_", "-", ".", ""};

// A fixed seed makes the sequence the same in every run, which is what lets generate work out the
// names of a tree already on disk. The state wraps modulo 2^64; the result comes from the upper
// bits because the low bits of such a generator repeat after short periods.
struct Lcg {
    unsigned long long s = 0x9E3779B97F4A7C15ULL;
    unsigned next(unsigned n) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((s >> 33) % n);
    }
};

struct Tree {
    fs::path root;
    std::vector<std::string> visible;  // relative paths outside skipped and hidden directories
};

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// 40 packages, each with src/<module>/<sub>/ leaves plus node_modules, build and .git holding about
// 15 % of the files, as a real checkout would.
Tree generate(const fs::path& root) {
    Tree t{root, {}};
    // The marker is written after the last file, so a tree whose build was interrupted lacks it.
    // Without a marker the root directory is deleted with all it contains and built afresh.
    const fs::path marker = root / ".velmora-bench-complete";
    const bool reuse = fs::exists(marker);
    if (!reuse) {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    // On reuse the loops still run and make the same draws, skipping only the disk writes, to
    // rebuild the list of visible paths. A change to the tables, the draws or their order
    // therefore no longer matches an existing tree, which has to be deleted first.
    Lcg rng;
    int made = 0;
    // A package holds 25 directories of 100 files, 2,500 in all, so 100,000 files take 40
    // packages. The word repeats after 30 packages, but the number keeps the names distinct.
    for (int pkg = 0; made < kTotalFiles; ++pkg) {
        const std::string p = "pkg" + std::to_string(pkg) + "-" + kWords[pkg % 30];
        for (int m = 0; m < 25 && made < kTotalFiles; ++m) {
            std::string dir;
            // Three of the 20 values lead to a skipped or hidden directory, which gives the 15 %.
            const unsigned kind = rng.next(20);
            if (kind == 0) dir = p + "/node_modules/" + kWords[m % 30] + "-lib";
            else if (kind == 1) dir = p + "/build/obj" + std::to_string(m);
            else if (kind == 2) dir = p + "/.git/objects/" + std::to_string(m);
            else dir = p + "/src/" + kWords[(m * 7) % 30] + "/" + kWords[(m * 11 + pkg) % 30];
            const bool hidden_or_skipped = kind <= 2;
            if (!reuse) fs::create_directories(root / dir);
            for (int f = 0; f < 100 && made < kTotalFiles; ++f, ++made) {
                std::string name = std::string(kWords[rng.next(30)]) + kSeps[rng.next(4)] + kWords[rng.next(30)];
                // About a third of the names get a number from 0 to 99, as in 17_user_main42.ts; a
                // query such as index.ts does not match a name with digits before the extension.
                if (rng.next(3) == 0) name += std::to_string(rng.next(100));
                name += kExts[rng.next(10)];
                name = std::to_string(f) + "_" + name;  // unique within the directory
                const std::string rel = dir + "/" + name;
                if (!reuse) std::ofstream(root / rel) << "x\n";
                // Only these paths count as relevant later, though the files in the other
                // directories exist on disk as well.
                if (!hidden_or_skipped) t.visible.push_back(rel);
            }
        }
    }
    if (!reuse) std::ofstream(marker) << "ok\n";
    return t;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// `fdfind --type f . | fzf --filter QUERY` in `dir`, without a shell; the first 10 lines.
std::vector<std::string> fd_fzf(const fs::path& dir, const std::string& query) {
    // p1 carries the file list from fdfind to fzf, p2 the ranked lines from fzf back to this
    // process. With O_CLOEXEC the children lose the original descriptors at exec and keep only the
    // dup2 copies, which do not inherit the flag.
    int p1[2], p2[2];
    if (::pipe2(p1, O_CLOEXEC) != 0 || ::pipe2(p2, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t a1, a2;
    posix_spawn_file_actions_init(&a1);
    // fdfind starts inside the tree so that it lists relative paths, and fzf does not score the
    // directories above the root.
    posix_spawn_file_actions_addchdir_np(&a1, dir.c_str());
    posix_spawn_file_actions_adddup2(&a1, p1[1], 1);
    posix_spawn_file_actions_init(&a2);
    posix_spawn_file_actions_adddup2(&a2, p1[0], 0);
    posix_spawn_file_actions_adddup2(&a2, p2[1], 1);
    char* fd_argv[] = {const_cast<char*>("fdfind"), const_cast<char*>("--type"), const_cast<char*>("f"),
                       const_cast<char*>("."), nullptr};
    char* fzf_argv[] = {const_cast<char*>("fzf"), const_cast<char*>("--filter"), const_cast<char*>(query.c_str()),
                        nullptr};
    pid_t fd_pid = -1, fzf_pid = -1;
    posix_spawnp(&fd_pid, "fdfind", &a1, nullptr, fd_argv, environ);
    posix_spawnp(&fzf_pid, "fzf", &a2, nullptr, fzf_argv, environ);
    posix_spawn_file_actions_destroy(&a1);
    posix_spawn_file_actions_destroy(&a2);
    ::close(p1[0]);
    ::close(p1[1]);
    ::close(p2[1]);
    // This process has closed its write ends by now. Were p1's still open, fzf would never see the
    // end of the list; were p2's, the loop below would never see the end of the output.
    std::string out;
    char buf[65536];
    // The output is drained before the children are waited for: a full pipe would block fzf, and
    // waitpid would then never return. Everything is read although only ten lines are kept, so the
    // timing covers the full output.
    for (ssize_t n; (n = ::read(p2[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(p2[0]);
    int st = 0;
    // A pid still at -1 is passed over, because waitpid would take it to mean any child.
    if (fd_pid > 0) ::waitpid(fd_pid, &st, 0);
    if (fzf_pid > 0) ::waitpid(fzf_pid, &st, 0);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (lines.size() < 10 && pos < out.size()) {
        auto nl = out.find('\n', pos);
        // A last line without a newline still counts; empty output yields no lines.
        if (nl == std::string::npos) nl = out.size();
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

bool installed(const char* program) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (::access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Only defined when some file is relevant.
double recall_at_10(const std::vector<std::string>& answers, const std::string& query, std::size_t relevant) {
    // Only the file name is compared, so an answer that matches through its directory is no hit.
    // With 50 relevant files, 8 hits give 0.8; with 3 relevant files, 3 hits give 1.0.
    const std::string q = lower(query);
    std::size_t hits = 0;
    for (const auto& a : answers) {
        const std::string name = lower(fs::path(a).filename().string());
        if (name.find(q) != std::string::npos) ++hits;
    }
    return static_cast<double>(hits) / static_cast<double>(std::min<std::size_t>(10, relevant));
}

// Returns the middle of the sorted times, index 3 of 7 or 1 of 3, so a single slow run such as a
// cold first one does not shift the figure. Needs at least one run; results that f stores outside
// are those of the last run.
template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        t.push_back(ms_since(start));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the tree would land in the current directory.
    const fs::path root =
        argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp") / "velmora-bench-tree-100k";
    auto t0 = std::chrono::steady_clock::now();
    const Tree tree = generate(root);
    std::printf("tree: %s, %d files (%zu outside skipped/hidden directories), ready in %.0f ms\n", root.c_str(),
                kTotalFiles, tree.visible.size(), ms_since(t0));

    const bool with_fzf = installed("fdfind") && installed("fzf");
    if (!with_fzf) std::printf("fdfind and/or fzf not installed: comparison column left empty\n");

    const std::vector<std::string> queries = {"main",   "usrsvc", "index.ts",  "config",      "handler_test",
                                              "Router", "ses",    "apiclient", "schema.json", "zzqq"};
    std::printf("\n%-14s %9s %8s | %11s %10s | %9s\n", "query", "ours ms", "recall", "fd|fzf ms", "recall", "relevant");
    double sum_ours = 0, sum_fzf = 0, rec_ours = 0, rec_fzf = 0;
    int with_relevant = 0;
    // A dash marks a query without relevant files, such as usrsvc, which no generated name
    // contains literally; 0.00 would read as a miss.
    auto recall_text = [](double r, std::size_t relevant) {
        char b[16];
        if (relevant == 0) return std::string("-");
        std::snprintf(b, sizeof b, "%.2f", r);
        return std::string(b);
    };
    for (const auto& q : queries) {
        const std::string ql = lower(q);
        // The ground truth uses the same lower-case substring test as recall_at_10 and is counted
        // outside the timed calls.
        std::size_t relevant = 0;
        for (const auto& rel : tree.visible)
            if (lower(fs::path(rel).filename().string()).find(ql) != std::string::npos) ++relevant;

        std::vector<std::string> ours;
        const double t_ours = median_ms(7, [&] {
            // Cleared in each run, or the answers of seven runs would pile up and inflate the
            // hits.
            ours.clear();
            for (const auto& m : fuzzy_search_files(root.string(), q)) ours.push_back(m.path);
        });
        const double r_ours = relevant ? recall_at_10(ours, q, relevant) : 0.0;
        sum_ours += t_ours;
        rec_ours += r_ours;
        // Queries without relevant files count towards the mean latency but not the mean recall.
        if (relevant) ++with_relevant;
        if (with_fzf) {
            std::vector<std::string> theirs;
            const double t_fzf = median_ms(3, [&] { theirs = fd_fzf(root, q); });
            const double r_fzf = relevant ? recall_at_10(theirs, q, relevant) : 0.0;
            sum_fzf += t_fzf;
            rec_fzf += r_fzf;
            std::printf("%-14s %9.2f %8s | %11.2f %10s | %9zu\n", q.c_str(), t_ours,
                        recall_text(r_ours, relevant).c_str(), t_fzf, recall_text(r_fzf, relevant).c_str(), relevant);
        } else {
            std::printf("%-14s %9.2f %8s | %11s %10s | %9zu\n", q.c_str(), t_ours,
                        recall_text(r_ours, relevant).c_str(), "-", "-", relevant);
        }
    }
    const double n = static_cast<double>(queries.size());
    std::printf("\nmean latency: ours %.2f ms", sum_ours / n);
    // The number of queries cancels out, so the ratio of the sums is the ratio of the means: 30 ms
    // against 3 ms prints 10.0x, above 1 meaning the pipeline is slower. The floor prevents a
    // division by zero.
    if (with_fzf) std::printf(", fd|fzf %.2f ms (%.1fx)", sum_fzf / n, sum_fzf / std::max(sum_ours, 1e-9));
    // At least 1, so that the means print 0.00 instead of dividing zero by zero when no query has
    // relevant files.
    const double m = std::max(with_relevant, 1);
    std::printf("\nmean recall@10 over the %d queries with relevant files: ours %.2f", with_relevant, rec_ours / m);
    if (with_fzf) std::printf(", fd|fzf %.2f", rec_fzf / m);
    std::printf(
        "\n(ours stops after 5000 examined files and scores file names only; fd|fzf reads the whole tree\n"
        " and fzf scores whole relative paths, so directory names can outrank file names)\n");
    return 0;
}
