// The file check as a launch does it against the least program that does the same work with
// OpenSSL, each a fresh process timed from spawn to exit, in the same run: warm, cold (the
// tree's pages dropped) and cold from nothing (every cache of the machine dropped, as a
// player's first start after a boot meets it: the libraries are read from disk too).
//
// Ours is file_check_driver: it loads libkdrm.so from a client directory, makes the file
// check component (which loads the factory module VabFact.dll), checks the list's own digest
// and checks the files once, list parse included. The reference is file_check_md5_reference:
// it reads the same list in blocks, hashing it, hands each entry to its workers as its line
// is read, and hashes the files with OpenSSL (MD5 fetched once, a read block per thread) on
// as many threads. Both answer with the first broken path in ascending path order.
//
// Each tree gives a line "first check" per mode. Runs of ours and of the reference alternate
// (the side that starts a round alternates too), and each line gives the medians of its runs,
// so that a machine shared with other work weighs on both alike; "ratio" = ours / reference
// (target: at most 1.05, 1.20 for the one-entry list). Then the check with the first listed
// file broken: the answer and the hashes it took.
//
//   KDRM_BENCH_DIR=/a/folder/on/disk [KDRM_BENCH_BYTES=2147483648] [KDRM_BENCH_TREE=name]
//   [KDRM_BENCH_THREADS=N] [KDRM_BENCH_RUNS=N] file_check_bench [--no-drop]
//   [--trees mixed,1,3k,30k,100k]
//
// Warm runs per side: 41 on the one-entry and 3k trees, 21 on 30k, 15 on the others
// (KDRM_BENCH_RUNS sets them all); cold runs two fewer, at least 3; runs after dropping every
// cache a quarter, at least 3.
//
// The trees (all by default, in one folder, each with its own check list):
//   mixed  an installation of about KDRM_BENCH_BYTES: a few 64-256 MiB files, hundreds of
//          64 KiB-4 MiB files, tens of thousands of 1-16 KiB files (37,000 files at 2 GiB);
//   1      one file of 1-16 KiB: the fixed start alone;
//   3k, 30k, 100k   that many files of 1-16 KiB, where the cost per file rules.
//
// The trees are made in a new folder below KDRM_BENCH_DIR, which must be disk-backed (tmpfs
// would make "cold" meaningless), and removed at the end; with KDRM_BENCH_TREE the folder has
// that name, is kept, and is used again by the next run (to compare two builds on the same
// files). Cold runs start with the tree's files (and the list) out of the page cache, each
// file's pages dropped (posix_fadvise DONTNEED), which leaves the rest of the machine alone.
// The runs from nothing write 3 to /proc/sys/vm/drop_caches before each run, which needs root;
// where that is not allowed the output says so and they are left out, and --no-drop leaves
// them out on a machine whose other work should keep its cache.
#include <fcntl.h>
#include <linux/magic.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench_text.h"

extern char** environ;

namespace {

using kdrm_bench::HexOf;
using kdrm_bench::Seconds;

constexpr std::uint64_t kMiB = 1u << 20;

struct BenchFile {
    std::string relative;  // "game/..." with "/"
    std::uint64_t size;
};

std::uint64_t g_state = 0x9E3779B97F4A7C15ull;
std::uint64_t Next() {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}
std::uint64_t Between(std::uint64_t low, std::uint64_t high) {
    return low + Next() % (high - low + 1);
}

// Writes the file with pseudo-random bytes and returns its MD5 text.
std::string MakeFile(const std::string& path, std::uint64_t size, std::vector<std::uint64_t>& block) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror(path.c_str());
        exit(1);
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    std::uint64_t left = size;
    while (left > 0) {
        for (auto& word : block) word = Next();
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
        EVP_DigestUpdate(md, block.data(), n);
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            perror(path.c_str());
            exit(1);
        }
        left -= n;
    }
    ::close(fd);
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md, digest, &length);
    EVP_MD_CTX_free(md);
    return HexOf(digest);
}

// Drops the listed files' pages from the page cache (one host path a line).
void DropTreePages(const std::string& pathList) {
    ::sync();
    std::ifstream list(pathList);
    for (std::string line; std::getline(list, line);) {
        const int fd = ::open(line.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Drops every cache of the machine; false (with the reason) when that is not allowed.
bool DropEveryCache(std::string* why) {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    const bool dropped = fd >= 0 && ::write(fd, "3", 1) == 1;
    if (!dropped) *why = std::string("/proc/sys/vm/drop_caches: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return dropped;
}

bool g_dropEvery = true;  // --no-drop: false

// Runs argv with its output to `out`: its output and its time from spawn to exit; a failure
// ends the benchmark.
std::string Run(const std::vector<std::string>& args, const std::string& out, double* seconds) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        fprintf(stderr, "cannot run %s\n", args[0].c_str());
        exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *seconds = Seconds(std::chrono::steady_clock::now() - start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed\n", args[0].c_str());
        exit(1);
    }
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value after "key " in a program's output (-1: none).
double Field(const std::string& output, const std::string& key) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + " ", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
    }
    return -1;
}

std::string FirstLine(const std::string& output) {
    return output.substr(0, output.find('\n'));
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One tree: its files (relative to the bench folder, with "/"), its check list's name.
struct BenchTree {
    std::string name;
    std::string listName;
    std::vector<BenchFile> files;
    // Warm runs of each side: a run of the 3k tree takes tens of milliseconds, where a
    // shared machine's noise is a few; its median needs more runs than a run of seconds, and
    // even those move by several per cent from one median of 7 to the next.
    int runs = 15;
};

BenchTree MixedTree(std::uint64_t total) {
    BenchTree tree{"mixed", "check.lst", {}};
    std::vector<BenchFile>& files = tree.files;
    const double scale = std::min(1.0, static_cast<double>(total) / (2048.0 * kMiB));
    std::uint64_t planned = 0;
    const std::uint64_t largeShare = total * 40 / 100;
    for (int i = 0; planned < largeShare; ++i) {
        const auto size = static_cast<std::uint64_t>(Between(64, 256) * kMiB * scale);
        files.push_back({"game/big/b" + std::to_string(i) + ".pak", size});
        planned += size;
    }
    const std::uint64_t smallShare = total * 15 / 100;
    std::uint64_t small = 0;
    for (int i = 0; small < smallShare; ++i) {
        const std::uint64_t size = Between(1024, 16384);
        files.push_back({"game/s" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".dat", size});
        small += size;
    }
    planned += small;
    for (int i = 0; planned < total; ++i) {
        const std::uint64_t size = Between(64 * 1024, 4 * kMiB);
        files.push_back({"game/m" + std::to_string(i % 13) + "/m" + std::to_string(i) + ".res", size});
        planned += size;
    }
    return tree;
}

BenchTree SmallTree(const std::string& name, int count) {
    const int runs = count <= 3000 ? 41 : count <= 30000 ? 21 : 15;
    BenchTree tree{name, "check-" + name + ".lst", {}, runs};
    for (int i = 0; i < count; ++i) {
        tree.files.push_back(
            {"small" + name + "/s" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".dat",
             Between(1024, 16384)});
    }
    return tree;
}

void WriteIfChanged(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.is_open() && now == text) return;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct Setup {
    std::string root;
    int threads = 1;
    int runs = 0;  // KDRM_BENCH_RUNS: warm runs of every tree (0: each tree's own)
};

struct Sides {
    std::vector<double> ours;
    std::vector<double> reference;
};

void PrintLine(const std::string& tree, const char* mode, const Sides& s, double target) {
    const double ours = Median(s.ours);
    const double reference = Median(s.reference);
    const double ratio = ours / reference;
    printf("%-5s %-7s first check  ours %8.4f s   reference %8.4f s   ratio %.3f (<= %.2f: %s)"
           "  (medians of %zu; %s)\n",
           tree.c_str(), mode, ours, reference, ratio, target, ratio <= target ? "met" : "NOT met",
           s.ours.size(), kdrm_bench::LoadText().c_str());
    fflush(stdout);
}

// Makes (or finds) the tree and its list, runs ours and the reference on it, and the broken
// first file; false when an answer was wrong.
bool RunTree(const Setup& setup, const BenchTree& tree) {
    const std::string& root = setup.root;
    const std::vector<BenchFile>& files = tree.files;
    std::uint64_t planned = 0;
    for (const BenchFile& f : files) planned += f.size;
    const std::string listPath = root + "/" + tree.listName;
    const bool made = std::filesystem::exists(listPath);
    printf("%s tree: %s %zu files, %.0f MiB, in %s\n", tree.name.c_str(), made ? "using" : "making",
           files.size(), static_cast<double>(planned) / kMiB, root.c_str());
    fflush(stdout);
    std::string list;
    if (made) {
        std::ifstream in(listPath, std::ios::binary);
        list.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        std::vector<std::uint64_t> block(kMiB / 8);
        list = "[KDRM_CheckList]\r\n";
        for (const BenchFile& f : files) {
            const std::string md5 = MakeFile(root + "/" + f.relative, f.size, block);
            std::string listed = f.relative;
            std::replace(listed.begin(), listed.end(), '/', '\\');
            list += "\"" + listed + "\" " + md5 + " " + std::to_string(f.size) + " 1\r\n";
        }
        {
            std::ofstream out(listPath, std::ios::binary);
            out << list;
        }
        // A list younger than the file times' coarsest step is parsed again at every check:
        // let it settle, as an installed list has.
        ::sleep(2);
    }
    std::string listMd5;
    {
        unsigned char digest[16];
        unsigned int length = 0;
        EVP_Digest(list.data(), list.size(), digest, &length, EVP_md5(), nullptr);
        listMd5 = HexOf(digest);
    }
    // The files to drop for a cold run: the tree's and the list.
    const std::string pathList = root + "/paths-" + tree.name + ".txt";
    {
        std::ofstream lines(pathList, std::ios::binary);
        for (const BenchFile& f : files) lines << root << '/' << f.relative << '\n';
        lines << listPath << '\n';
    }
    ::sync();

    const std::string threads = std::to_string(setup.threads);
    const std::string out = root + "/output-" + tree.name + ".txt";
    auto ours = [&](std::vector<std::string> extra, double* seconds) {
        std::vector<std::string> args = {KDRM_CHECK_DRIVER_PATH, root, tree.listName, listMd5};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args, out, seconds);
    };
    auto reference = [&](std::vector<std::string> extra, double* seconds) {
        std::vector<std::string> args = {KDRM_MD5_REFERENCE_PATH, listPath, listMd5, root, threads};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args, out, seconds);
    };
    bool right = true;
    auto expect = [&](const std::string& output, const std::string& answer, const char* who) {
        if (FirstLine(output) != answer) {
            fprintf(stderr, "%s answered %s, not %s\n", who, FirstLine(output).c_str(),
                    answer.c_str());
            right = false;
        }
    };

    // ---- the first check, whole processes: warm (after one round that fills the cache),
    // cold, then from nothing; the side that starts a round alternates ----
    const double target = files.size() == 1 ? 1.20 : 1.05;
    enum class Mode { kWarm, kCold, kNothing };
    for (const Mode mode : {Mode::kWarm, Mode::kCold, Mode::kNothing}) {
        std::string why;
        if (mode == Mode::kNothing && (!g_dropEvery || !DropEveryCache(&why))) {
            printf("%-5s nothing first check: left out (%s)\n", tree.name.c_str(),
                   g_dropEvery ? why.c_str() : "--no-drop");
            continue;
        }
        Sides whole;
        double seconds = 0;
        if (mode == Mode::kWarm) {
            ours({}, &seconds);
            reference({}, &seconds);
        }
        const int warmRuns = setup.runs > 0 ? setup.runs : tree.runs;
        const int runs = mode == Mode::kWarm   ? warmRuns
                         : mode == Mode::kCold ? std::max(3, warmRuns - 2)
                                               : std::max(3, warmRuns / 4);
        for (int i = 0; i < runs; ++i) {
            for (int k = 0; k < 2; ++k) {
                const bool oursNow = (i + k) % 2 == 0;
                if (mode == Mode::kCold) DropTreePages(pathList);
                if (mode == Mode::kNothing && !DropEveryCache(&why)) {
                    fprintf(stderr, "%s\n", why.c_str());
                    exit(1);
                }
                const std::string output = oursNow ? ours({}, &seconds) : reference({}, &seconds);
                expect(output, "intact", oursNow ? "ours" : "the reference");
                (oursNow ? whole.ours : whole.reference).push_back(seconds);
            }
        }
        PrintLine(tree.name, mode == Mode::kWarm ? "warm" : mode == Mode::kCold ? "cold" : "nothing",
                  whole, target);
    }

    // ---- the first listed file broken ----
    std::string first = files.front().relative;
    std::string firstKey;
    for (const BenchFile& f : files) {
        std::string listed = f.relative;
        std::replace(listed.begin(), listed.end(), '/', '\\');
        if (firstKey.empty() || listed < firstKey) {
            firstKey = listed;
            first = f.relative;
        }
    }
    const int firstFd = ::open((root + "/" + first).c_str(), O_RDWR | O_CLOEXEC);
    char kept = 0;
    if (firstFd < 0 || ::pread(firstFd, &kept, 1, 0) != 1) {
        fprintf(stderr, "cannot break the first file\n");
        exit(1);
    }
    const char byte = static_cast<char>(kept ^ 0x5A);
    if (::pwrite(firstFd, &byte, 1, 0) != 1) {
        fprintf(stderr, "cannot break the first file\n");
        exit(1);
    }
    double oursSeconds = 0;
    double referenceSeconds = 0;
    const std::string oursOutput = ours({}, &oursSeconds);
    const std::string referenceOutput = reference({}, &referenceSeconds);
    printf("%s first file broken: ours found %s in %.3f s after hashing %.0f of the %zu listed "
           "files (%s); the reference in %.3f s\n",
           tree.name.c_str(), FirstLine(oursOutput).c_str(), oursSeconds,
           Field(oursOutput, "hashed"), files.size(),
           FirstLine(oursOutput) == firstKey ? "right" : "WRONG", referenceSeconds);
    fflush(stdout);
    expect(oursOutput, firstKey, "ours");
    expect(referenceOutput, firstKey, "the reference");
    if (::pwrite(firstFd, &kept, 1, 0) != 1) fprintf(stderr, "cannot mend the first file\n");
    ::close(firstFd);
    return right;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> wanted = {"mixed", "1", "3k", "30k", "100k"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-drop") {
            g_dropEvery = false;
        } else if (a == "--trees" && i + 1 < argc) {
            wanted.clear();
            std::string names = argv[++i];
            for (std::size_t at = 0; at <= names.size();) {
                const std::size_t comma = std::min(names.find(',', at), names.size());
                if (comma > at) wanted.push_back(names.substr(at, comma - at));
                at = comma + 1;
            }
        } else {
            fprintf(stderr,
                    "usage: KDRM_BENCH_DIR=<folder on disk> %s [--no-drop] "
                    "[--trees mixed,1,3k,30k,100k]\n",
                    argv[0]);
            return 2;
        }
    }
    const char* benchDir = getenv("KDRM_BENCH_DIR");
    if (benchDir == nullptr || *benchDir == 0) {
        fprintf(stderr, "set KDRM_BENCH_DIR to a folder on disk (not tmpfs)\n");
        return 2;
    }
    struct statfs fs;
    if (statfs(benchDir, &fs) != 0 || fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) {
        fprintf(stderr, "KDRM_BENCH_DIR must be an existing folder on disk, not tmpfs\n");
        return 2;
    }
    std::uint64_t total = 2048 * kMiB;
    if (const char* bytes = getenv("KDRM_BENCH_BYTES")) total = std::strtoull(bytes, nullptr, 10);
    total = std::max<std::uint64_t>(total, 64 * kMiB);

    const char* treeName = getenv("KDRM_BENCH_TREE");
    const bool keep = treeName != nullptr && *treeName != 0;
    std::string root;
    if (keep) {
        root = std::string(benchDir) + "/" + treeName;
        std::filesystem::create_directories(root);
    } else {
        std::string pattern = std::string(benchDir) + "/kdrm-filecheck-bench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            perror("mkdtemp");
            return 1;
        }
        root = pattern;
    }
    struct Cleanup {
        std::string root;
        ~Cleanup() {
            std::error_code ec;
            if (!root.empty()) std::filesystem::remove_all(root, ec);
        }
    } cleanup{keep ? std::string() : root};

    // The trees, made from one pseudo-random sequence in a fixed order, so that a kept folder
    // matches what a later run plans.
    std::vector<BenchTree> trees;
    trees.push_back(MixedTree(total));
    trees.push_back(SmallTree("3k", 3000));
    trees.push_back(SmallTree("30k", 30000));
    trees.push_back(SmallTree("100k", 100000));
    // Made after the others: a kept folder made before this tree existed still matches.
    trees.push_back(SmallTree("1", 1));

    // ---- the client directory: the library, the factory module, their configuration ----
    Setup setup;
    setup.root = root;
    // KDRM_BENCH_THREADS=N: N threads for both sides (default: one per online CPU, at most
    // 64, as the check's own default).
    const char* threadSetting = getenv("KDRM_BENCH_THREADS");
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    setup.threads = threadSetting != nullptr && std::atoi(threadSetting) >= 1
                        ? std::atoi(threadSetting)
                        : static_cast<int>(std::clamp<long>(online, 1, 64));
    if (const char* runs = getenv("KDRM_BENCH_RUNS")) setup.runs = std::max(1, std::atoi(runs));
    std::filesystem::create_directories(root + "/client/config");
    // New files renamed into place: a run still using a kept tree keeps its mapped copies.
    for (const auto& [from, name] : {std::pair<std::string, std::string>{KDRM_VABFACT_PATH, "VabFact.dll"},
                                     {KDRM_LIBRARY_PATH, "libkdrm.so"}}) {
        std::filesystem::copy_file(from, root + "/client/" + name + ".new",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(root + "/client/" + name + ".new", root + "/client/" + name);
    }
    // Written only when they differ: an installation's configuration is not written just
    // before its launch, and ours keeps the documents of settled files.
    WriteIfChanged(root + "/client/Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
    WriteIfChanged(root + "/client/config/commonconfig.cfg",
                   "[checkclient]\r\nhashworkers=" + std::to_string(setup.threads) + "\r\n");
    printf("threads %d on each side; each run a fresh process timed from spawn to exit, ours "
           "and the reference alternating; ratio = ours / reference\n",
           setup.threads);
    fflush(stdout);

    bool right = true;
    for (const BenchTree& tree : trees) {
        if (std::find(wanted.begin(), wanted.end(), tree.name) == wanted.end()) continue;
        right = RunTree(setup, tree) && right;
    }
    return right ? 0 : 1;
}
