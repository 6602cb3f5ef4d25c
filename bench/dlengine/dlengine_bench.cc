// The download engine "VabelDE.dll", driven by "kdrm-update-host --engine --quiet" (the host
// does the update core's part itself and prints nothing per file), against
//   curl --parallel --parallel-max N (the same files into an empty folder), each file's name
//   handed as it lands (curl's output line-buffered: stdbuf -oL) to dlengine_md5_arrivals,
//   which hashes it with OpenSSL on N threads and starts its writeback, the digests compared
//   with the list, then "sync -f" on the target folder (the engine flushes the same file
//   system with syncfs, and nothing else)
// in the same run, on three trees that kdrm-update-tree builds and nginx serves on loopback:
// 2000 small files, 20 large ones and 10,000 tiny ones (1-4 KiB). The engine's [limits]
// transfers is N as well; the game folder is empty at each start, and both sides start after
// a sync.
//
// "ratio" is the engine's time over the reference's (below 1: faster). Targets: at most 1.0
// on the small and large trees, 1.1 on the tiny one. A second line adds the update core's
// fixed one-second pause before it reports the end: no work of the engine's, but what the
// player waits for.
//
//   KDRM_BENCH_DIR=/a/folder/on/disk dlengine_bench [--transfers N] [--rounds R]
//       [--bytes B] [--trees small,large,tiny] [--before <another VabelDE.dll>]
//
// B is the small and large trees' size (default 1 GiB). --before runs another build of the
// engine (say the main branch's) in the same rounds, so that both figures come from one run.
// Rounds are interleaved (reference, engine, before; the next round in the reverse order),
// so that a machine shared with other work weighs on each side alike and no side always runs
// first; each side's median round is compared. Each round's line gives every side's time, the
// CPU it used (user + system, with its children) and what the disks wrote while it ran: its
// own files, and any other work's, which its flush of the file system waits for too. The
// trees are made in a new folder below KDRM_BENCH_DIR (disk-backed: the sync must mean
// something) and removed at the end (kept when KDRM_BENCH_KEEP is set, with the last
// host.log).
#include <fcntl.h>
#include <linux/magic.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_text.h"
#include "nginx_server.h"
#include "update_host_run.h"

extern char** environ;

namespace {

using kdrm_bench::HexOf;
using kdrm_bench::Seconds;

constexpr std::uint64_t kMiB = 1u << 20;

struct BenchFile {
    std::string path;  // relative, with "/"
    std::uint64_t size;
    std::string md5;
};

struct Tree {
    std::string name;  // served under /<name>/
    std::vector<BenchFile> files;
    std::uint64_t bytes = 0;
};

std::uint64_t g_state = 0x9E3779B97F4A7C15ull;
std::uint64_t Next() {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}

void Die(const std::string& why) {
    fprintf(stderr, "%s\n", why.c_str());
    exit(1);
}

// Writes the file with pseudo-random bytes and returns its MD5 text.
std::string MakeFile(const std::string& path, std::uint64_t size,
                     std::vector<std::uint64_t>& block) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die("cannot write " + path);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& word : block) word = Next();
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
        EVP_DigestUpdate(md, block.data(), n);
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) Die("cannot write " + path);
        left -= n;
    }
    ::close(fd);
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md, digest, &length);
    EVP_MD_CTX_free(md);
    return HexOf(digest);
}

// Runs argv, its output into `output` (or inherited when empty); its exit code, and in
// cpu[0] and cpu[1] (when not null) the user and system CPU seconds it and the children it
// waited for used.
int Spawn(const std::vector<std::string>& args, const std::string& output = "",
          double* cpu = nullptr) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
    }
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return -1;
    }
    if (cpu != nullptr) {
        cpu[0] = static_cast<double>(usage.ru_utime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
        cpu[1] = static_cast<double>(usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// MiB written to the machine's disks so far (/sys/block/*/stat, loop and RAM disks aside);
// -1 when unknown. A side ends by flushing its file system, so what other work writes
// meanwhile is waited for too: the difference over a side, less the tree's own bytes, is
// that work's.
long DiskWrittenMiB() {
    long sectors = 0;
    bool found = false;
    std::error_code ec;
    for (const auto& device : std::filesystem::directory_iterator("/sys/block", ec)) {
        const std::string name = device.path().filename().string();
        if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) {
            continue;
        }
        std::ifstream stat(device.path() / "stat");
        long field[7] = {};
        for (long& f : field) stat >> f;
        if (stat) {
            sectors += field[6];  // sectors written, 512 bytes each
            found = true;
        }
    }
    return found ? sectors / 2048 : -1;
}

// A fresh, empty, flushed folder at path.
void Empty(const std::string& path) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    ::sync();
}

// The reference: curl fetches every file side by side and names each as it lands (through a
// pipe curl's output is block-buffered: without stdbuf the names came 4 KiB at a time, the
// last ones at curl's end); OpenSSL hashes them meanwhile on `transfers` threads and starts
// each one's writeback (dlengine_md5_arrivals); the digests are compared with the list; the
// target's file system is flushed (sync -f), as the engine flushes its own (syncfs).
// One side's run: its time, the MiB the disks wrote meanwhile and the CPU seconds it used
// (user, system).
struct SideRun {
    double seconds = 0;
    long written = -1;
    double cpu[2] = {};
};

SideRun RunReference(const std::string& root, const Tree& tree, int transfers) {
    const std::string out = root + "/reference";
    Empty(out);
    const long before = DiskWrittenMiB();
    const auto start = std::chrono::steady_clock::now();
    const std::string list = root + "/" + tree.name;
    const std::string command =
        "set -o pipefail; stdbuf -oL curl -sS --no-progress-meter --fail --parallel "
        "--parallel-max " +
        std::to_string(transfers) + " --create-dirs -w '%{filename_effective}\\n' --config '" +
        list + ".curl' | '" KDRM_MD5_ARRIVALS_PATH "' " + std::to_string(transfers) + " > '" +
        root + "/got.md5' && LC_ALL=C sort '" + root + "/got.md5' | cmp -s - '" + list +
        ".md5' && sync -f '" + out + "'";
    SideRun run;
    const int code = Spawn({"/bin/bash", "-c", command}, "", run.cpu);
    run.seconds = Seconds(std::chrono::steady_clock::now() - start);
    run.written = before < 0 ? -1 : DiskWrittenMiB() - before;
    if (code != 0) Die("the reference failed on the " + tree.name + " tree");
    return run;
}

// The engine through kdrm-update-host on a client whose game folder is empty: the whole
// process, from its start to its end.
SideRun RunEngine(const std::string& root, const std::string& client, const Tree& tree, int port,
                  int transfers) {
    kdrm_test::WriteHostFile(client + "/config/downloadengine.ini",
                             "[server]\nurl=http://127.0.0.1:" + std::to_string(port) + "/" +
                                 tree.name + "/\n[limits]\ntransfers=" + std::to_string(transfers) +
                                 "\n");
    Empty(client + "/game");
    const std::string log = root + "/host.log";
    const long before = DiskWrittenMiB();
    const auto start = std::chrono::steady_clock::now();
    SideRun run;
    const int code = Spawn({KDRM_UPDATE_HOST_PATH, "--engine", "--quiet", client}, log, run.cpu);
    run.seconds = Seconds(std::chrono::steady_clock::now() - start);
    run.written = before < 0 ? -1 : DiskWrittenMiB() - before;
    if (code != 0) {
        Die("the engine failed on the " + tree.name + " tree (" + client + "), see " + log);
    }
    // Spot check: the last file is in place with its size.
    const BenchFile& last = tree.files.back();
    if (std::filesystem::file_size(client + "/game/" + last.path) != last.size)
        Die("the engine left " + last.path + " wrong");
    return run;
}

void MakeClient(const std::string& client, const std::string& engine) {
    std::filesystem::create_directories(client + "/config");
    for (const char* module : {KDRM_LIBRARY_PATH, KDRM_VABFACT_PATH}) {
        std::filesystem::copy_file(module,
                                   client + "/" + std::filesystem::path(module).filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::copy_file(engine, client + "/VabelDE.dll",
                               std::filesystem::copy_options::overwrite_existing);
    kdrm_test::WriteHostFile(client + "/Vabel.ini",
                             "[361]\nDLL=VabFact.dll\n[1014]\nDLL=VabelDE.dll\n");
    kdrm_test::WriteHostFile(client + "/config/commonconfig.cfg",
                             "[client]\nmainbranch=100\n[branch100]\npath=game\nname=Main\n"
                             "[checkclient]\ngamepath=game\\\n");
}

enum class Sizes { kSpread, kEven, kTiny };

Tree MakeTree(const std::string& root, const std::string& name, int count, std::uint64_t bytes,
              Sizes sizes) {
    Tree tree;
    tree.name = name;
    std::vector<std::uint64_t> block(kMiB / 8);
    const std::uint64_t mean = bytes / static_cast<std::uint64_t>(count);
    for (int i = 0; i < count; ++i) {
        // Small files spread from a few KiB to twice the mean; large ones all alike; tiny
        // ones of 1-4 KiB.
        const std::uint64_t size = sizes == Sizes::kEven   ? mean
                                   : sizes == Sizes::kTiny ? 1024 + Next() % 3073
                                                           : 4096 + Next() % (2 * mean - 4096);
        BenchFile f;
        f.path = "data/d" + std::to_string(i % 37) + "/f" + std::to_string(i) + ".pak";
        f.size = size;
        f.md5 = MakeFile(root + "/src/" + name + "/" + f.path, size, block);
        tree.bytes += size;
        tree.files.push_back(f);
    }
    if (Spawn({KDRM_UPDATE_TREE_PATH, "--out", root + "/www/" + name, "--branch", "100",
               root + "/src/" + name, "2.0", "Main"},
              root + "/tree.log") != 0) {
        Die("kdrm-update-tree failed, see " + root + "/tree.log");
    }
    return tree;
}

// curl's list, and the digests the reference is to give, in md5sum's form, sorted bytewise.
void WriteReferenceLists(const std::string& root, const Tree& tree, int port) {
    std::ofstream curl(root + "/" + tree.name + ".curl");
    std::vector<std::string> lines;
    for (const BenchFile& f : tree.files) {
        curl << "url = \"http://127.0.0.1:" << port << "/" << tree.name << "/branch100/" << f.path
             << "\"\noutput = \"" << root << "/reference/" << f.path << "\"\n";
        lines.push_back(f.md5 + "  " + root + "/reference/" + f.path + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::ofstream md5(root + "/" + tree.name + ".md5");
    for (const std::string& line : lines) md5 << line;
}

}  // namespace

int main(int argc, char** argv) {
    int transfers = 4;
    int rounds = 3;
    std::uint64_t bytes = 1024 * kMiB;
    std::string before;
    std::string wanted = "small,large,tiny";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--transfers" && more) {
            transfers = std::max(1, atoi(argv[++i]));
        } else if (a == "--rounds" && more) {
            rounds = std::max(1, atoi(argv[++i]));
        } else if (a == "--bytes" && more) {
            bytes = std::max<std::uint64_t>(std::strtoull(argv[++i], nullptr, 10), 64 * kMiB);
        } else if (a == "--before" && more) {
            before = argv[++i];
        } else if (a == "--trees" && more) {
            wanted = "," + std::string(argv[++i]) + ",";
        } else {
            fprintf(stderr,
                    "usage: KDRM_BENCH_DIR=<folder> %s [--transfers N] [--rounds R] [--bytes B] "
                    "[--trees small,large,tiny] [--before <VabelDE.dll>]\n",
                    argv[0]);
            return 2;
        }
    }
    const char* benchDir = getenv("KDRM_BENCH_DIR");
    struct statfs fs;
    if (benchDir == nullptr || *benchDir == 0 || statfs(benchDir, &fs) != 0 ||
        fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) {
        fprintf(stderr, "set KDRM_BENCH_DIR to an existing folder on disk (not tmpfs)\n");
        return 2;
    }
    std::string pattern = std::string(benchDir) + "/kdrm-dlengine-bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Die("cannot make a folder in KDRM_BENCH_DIR");
    const std::string root = pattern;
    struct Cleanup {
        std::string root;
        ~Cleanup() {
            if (getenv("KDRM_BENCH_KEEP") != nullptr) return;
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        }
    } cleanup{root};

    printf("making the trees in %s\n", root.c_str());
    fflush(stdout);
    std::vector<Tree> trees;
    if (wanted[0] != ',') wanted = "," + wanted + ",";
    const auto want = [&](const char* name) {
        return wanted.find("," + std::string(name) + ",") != std::string::npos;
    };
    if (want("small")) trees.push_back(MakeTree(root, "small", 2000, bytes, Sizes::kSpread));
    if (want("large")) trees.push_back(MakeTree(root, "large", 20, bytes, Sizes::kEven));
    if (want("tiny")) trees.push_back(MakeTree(root, "tiny", 10000, 0, Sizes::kTiny));
    kdrm_test::NginxServer server;
    std::string error;
    if (!server.Start(root + "/nginx", root + "/www", &error)) Die("nginx: " + error);
    for (const Tree& tree : trees) WriteReferenceLists(root, tree, server.Port());
    struct Engine {
        const char* label;
        std::string client;
    };
    std::vector<Engine> engines = {{"engine", root + "/client"}};
    MakeClient(engines[0].client, KDRM_DLENGINE_PATH);
    if (!before.empty()) {
        engines.push_back({"before", root + "/client-before"});
        MakeClient(engines[1].client, before);
    }
    printf("transfers: engine [limits] transfers=%d, curl --parallel-max %d\n", transfers,
           transfers);
    int failures = 0;
    for (const Tree& tree : trees) {
        printf("%s tree: %zu files, %.1f MiB\n", tree.name.c_str(), tree.files.size(),
               static_cast<double>(tree.bytes) / kMiB);
        fflush(stdout);
        // One untimed round warms nginx's page cache and the programs.
        RunReference(root, tree, transfers);
        for (const Engine& e : engines) RunEngine(root, e.client, tree, server.Port(), transfers);
        std::vector<double> references;
        std::vector<std::vector<double>> times(engines.size());
        for (int r = 0; r < rounds; ++r) {
            // The sides run in turn, the order reversed every other round: whichever runs
            // first meets a page cache and a disk that the previous round's last side left.
            const std::size_t sides = engines.size() + 1;  // the reference is side 0
            std::vector<SideRun> round(sides);
            for (std::size_t k = 0; k < sides; ++k) {
                const std::size_t side = r % 2 == 0 ? k : sides - 1 - k;
                round[side] = side == 0 ? RunReference(root, tree, transfers)
                                        : RunEngine(root, engines[side - 1].client, tree,
                                                    server.Port(), transfers);
            }
            // Each side's time, then the CPU it used (user + system) and what the disks wrote
            // meanwhile (its own files and other work's, flushed with them).
            printf("  round %d (%s first):", r + 1,
                   r % 2 == 0 ? "reference" : engines.back().label);
            for (std::size_t side = 0; side < sides; ++side) {
                (side == 0 ? references : times[side - 1]).push_back(round[side].seconds);
                printf("  %s %.3f s (CPU %.2f + %.2f s, disks %ld MiB)",
                       side == 0 ? "reference" : engines[side - 1].label, round[side].seconds,
                       round[side].cpu[0], round[side].cpu[1], round[side].written);
            }
            printf("   (%s)\n", kdrm_bench::LoadText().c_str());
            fflush(stdout);
        }
        const double reference = Median(references);
        std::vector<double> medians;
        for (const auto& t : times) medians.push_back(Median(t));
        printf(
            "  reference (curl --parallel --parallel-max %d, OpenSSL MD5 on %d threads and "
            "writeback started as files land, + sync -f): median %.3f s\n",
            transfers, transfers, reference);
        const double target = tree.name == "tiny" ? 1.1 : 1.0;
        for (std::size_t i = 0; i < engines.size(); ++i) {
            const double ratio = medians[i] / reference;
            printf(
                "  %-6s (kdrm-update-host --engine --quiet, transfers=%d): median %.3f s   "
                "ratio %.2f",
                engines[i].label, transfers, medians[i], ratio);
            if (i == 0) {
                printf("   (target <= %.2f: %s)", target, ratio <= target ? "met" : "NOT met");
                if (ratio > target) ++failures;
            }
            printf(
                "\n  %-6s with the update core's 1 s pause (what the player waits for): "
                "%.3f s   ratio %.2f\n",
                engines[i].label, medians[i] + 1.0, (medians[i] + 1.0) / reference);
        }
        fflush(stdout);
    }
    server.Stop();
    return failures == 0 ? 0 : 3;
}
