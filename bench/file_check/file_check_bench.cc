// The file check (CCheckcore::Check(0), through the component with the factory module's MD5)
// against a minimal parallel OpenSSL MD5 program (file_check_md5_reference) over the same
// files with the same number of threads, in the same run, warm and cold; "xargs -P N -n K
// md5sum" is printed beside it. Then the check with the first listed file broken. Each tree's
// line gives "ratio" = ours / the reference: 1 is the reference's speed, below 1 faster
// (target: at most 1.05).
//
//   KDRM_BENCH_DIR=/a/folder/on/disk [KDRM_BENCH_BYTES=2147483648] [KDRM_BENCH_TREE=name]
//   [KDRM_BENCH_XARGS=0] [KDRM_BENCH_XARGS_N=K] [KDRM_BENCH_PROFILE=runs]
//   [KDRM_BENCH_THREADS=N] file_check_bench [--drop-caches] [--trees mixed,3k,30k,100k]
//
// The trees (all by default, in one folder, each with its own check list):
//   mixed  an installation of about KDRM_BENCH_BYTES: a few 64-256 MiB files, hundreds of
//          64 KiB-4 MiB files, tens of thousands of 1-16 KiB files (37,000 files at 2 GiB);
//   3k, 30k, 100k   that many files of 1-16 KiB, where the cost per file rules.
//
// xargs: one md5sum per file (-n 1) starts tens of thousands of processes, which on a virtual
// machine costs more than the hashing (25-40 ms a process here): by default each md5sum
// takes K files, K chosen for 16 processes per thread, and the list is dealt so that the
// chunks are even (largest files first, one to a chunk, the rest spread round the chunks),
// the largest chunks first. KDRM_BENCH_XARGS_N=1 gives the plain -n 1. Each xargs run is
// stopped after ten times the reference's time (at least a minute); the output says so.
//
// The trees are made in a new folder below KDRM_BENCH_DIR, which must be disk-backed (tmpfs
// would make "cold" meaningless), and removed at the end; with KDRM_BENCH_TREE the folder has
// that name, is kept, and is used again by the next run (to compare two builds on the same
// files). Cold runs start with the tree's files out of the page cache, each file's pages
// dropped (posix_fadvise DONTNEED), which leaves the rest of the machine alone; with
// --drop-caches, run as root, every cache of the machine is dropped instead
// (/proc/sys/vm/drop_caches). The output says which.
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
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_text.h"
#include "fake_component.h"
#include "framework/component_factory.h"
#include "framework/factory_loader.h"
#include "framework/log_client.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework/text_file.h"
#include "plat/module.h"
#include "plat/path.h"
#include "update/check_client.h"
#include "update/file_check.h"
#include "vabfact/hash.h"

extern char** environ;

namespace {

using kdrm_bench::HexOf;
using kdrm_bench::Seconds;

constexpr std::uint64_t kMiB = 1u << 20;

class NullLog : public kdrm_test::FakeComponent<ILogService, CID_LOG> {
public:
    std::int32_t Write(std::int32_t, std::int32_t, const char16_t*) override { return 1; }
};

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

bool g_dropCaches = false;  // --drop-caches

// Drops the files from the page cache; says how.
const char* MakeCold(const std::string& root, const std::vector<BenchFile>& files) {
    ::sync();
    if (g_dropCaches && ::geteuid() == 0) {
        const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
        const bool dropped = fd >= 0 && ::write(fd, "3", 1) == 1;
        if (fd >= 0) ::close(fd);
        if (dropped) return "every cache dropped (/proc/sys/vm/drop_caches)";
    }
    for (const BenchFile& f : files) {
        const int fd = ::open((root + "/" + f.relative).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return g_dropCaches ? "page-cache hint (posix_fadvise DONTNEED): not root"
                        : "page-cache hint (posix_fadvise DONTNEED)";
}

// Runs argv with its output to /dev/null: its exit status (as waitpid gives it) and time.
int Spawn(const std::vector<std::string>& args, const char* what, double* seconds) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        fprintf(stderr, "cannot run %s\n", what);
        exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *seconds = Seconds(std::chrono::steady_clock::now() - start);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// Runs argv and gives its time in seconds; a failure ends the benchmark.
double Timed(const std::vector<std::string>& args, const char* what) {
    double seconds = 0;
    const int status = Spawn(args, what, &seconds);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed\n", what);
        exit(1);
    }
    return seconds;
}

double RunReference(const std::string& pathList, int threads) {
    return Timed({KDRM_MD5_REFERENCE_PATH, pathList, std::to_string(threads)}, "the MD5 reference");
}

// Runs xargs over the list with a time limit: its time, or a negative time when it was
// stopped at the limit (`timeout` kills its whole process group, md5sums too).
double RunXargs(const std::string& nulList, int threads, int perProcess, double limitSeconds) {
    const auto limit = static_cast<long>(limitSeconds + 1);
    const std::string command = "timeout -s KILL " + std::to_string(limit) + " xargs -0 -P " +
                                std::to_string(threads) + " -n " + std::to_string(perProcess) +
                                " md5sum < '" + nulList +
                                "'; rc=$?; [ $rc -eq 137 ] && exit 99; exit $rc";
    double seconds = 0;
    const int status = Spawn({"/bin/sh", "-c", command}, "xargs md5sum", &seconds);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 99)) {
        fprintf(stderr, "xargs md5sum failed\n");
        exit(1);
    }
    return WEXITSTATUS(status) == 0 ? seconds : -seconds;
}

// The xargs list: chunks of perProcess files as even in bytes as dealing makes them, the
// largest chunks first.
void WriteXargsList(const std::string& path, const std::string& root,
                    const std::vector<BenchFile>& files, int perProcess) {
    std::vector<const BenchFile*> bySize;
    for (const BenchFile& f : files) bySize.push_back(&f);
    std::stable_sort(bySize.begin(), bySize.end(),
                     [](const BenchFile* a, const BenchFile* b) { return a->size > b->size; });
    const std::size_t chunks = (bySize.size() + static_cast<std::size_t>(perProcess) - 1) /
                               static_cast<std::size_t>(perProcess);
    std::vector<std::vector<const BenchFile*>> dealt(chunks);
    for (std::size_t i = 0; i < bySize.size(); ++i) dealt[i % chunks].push_back(bySize[i]);
    std::ofstream out(path, std::ios::binary);
    for (const auto& chunk : dealt) {
        for (const BenchFile* f : chunk) out << root << '/' << f->relative << '\0';
    }
}

double RunOurs(ICheckClient* check) {
    const auto start = std::chrono::steady_clock::now();
    const char16_t* broken = check->Check(0);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (broken != nullptr) {
        fprintf(stderr, "the check found a broken file in an intact installation\n");
        exit(1);
    }
    return seconds;
}

struct Times {
    double ours = 1e9;
    double reference = 1e9;
    double xargs = 1e9;  // negative: stopped at that time
};

void PrintRatio(const std::string& tree, const char* kind, const Times& t, int threads,
                int perProcess) {
    printf(
        "%-5s %-5s ours %7.3f s   md5 reference %7.3f s   ratio %.2f%s   xargs -P %d -n %d "
        "md5sum ",
        tree.c_str(), kind, t.ours, t.reference, t.ours / t.reference,
        t.ours / t.reference <= 1.05 ? " (<= 1.05: met)" : " (<= 1.05: NOT met)", threads,
        perProcess);
    if (t.xargs >= 1e9) {
        printf("not run\n");
    } else if (t.xargs < 0) {
        printf("stopped after %.0f s\n", -t.xargs);
    } else {
        printf("%7.3f s\n", t.xargs);
    }
}

// One tree: its files (relative to the bench folder, with "/"), its check list's name.
struct BenchTree {
    std::string name;
    std::string listName;
    std::vector<BenchFile> files;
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
    BenchTree tree{name, "check-" + name + ".lst", {}};
    for (int i = 0; i < count; ++i) {
        tree.files.push_back(
            {"small" + name + "/s" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".dat",
             Between(1024, 16384)});
    }
    return tree;
}

struct Setup {
    std::string root;
    int threads = 1;
    bool withXargs = true;
    int xargsN = 0;  // 0: chosen
    IVabFactHashControl* hashControl = nullptr;
};

// Makes (or finds) the tree and its list, runs ours and the references on it, and the broken
// first file; false when the check gave a wrong answer.
bool RunTree(const Setup& setup, const BenchTree& tree) {
    const std::string& root = setup.root;
    const std::vector<BenchFile>& files = tree.files;
    std::uint64_t planned = 0;
    for (const BenchFile& f : files) planned += f.size;
    const bool made = std::filesystem::exists(root + "/" + tree.listName);
    printf("%s tree: %s %zu files, %.0f MiB, in %s\n", tree.name.c_str(), made ? "using" : "making",
           files.size(), static_cast<double>(planned) / kMiB, root.c_str());
    fflush(stdout);
    std::string list;
    if (made) {
        std::ifstream in(root + "/" + tree.listName, std::ios::binary);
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
        std::ofstream out(root + "/" + tree.listName, std::ios::binary);
        out << list;
    }
    // The references' lists: host paths in the check's order, one a line and NUL-separated.
    std::vector<std::string> ordered;
    for (const BenchFile& f : files) ordered.push_back(root + "/" + f.relative);
    std::sort(ordered.begin(), ordered.end());
    const std::string pathList = root + "/paths-" + tree.name + ".txt";
    const std::string nulList = root + "/paths-" + tree.name + ".nul";
    {
        std::ofstream lines(pathList, std::ios::binary);
        std::ofstream nul(nulList, std::ios::binary);
        for (const std::string& path : ordered) {
            lines << path << '\n';
            nul << path << '\0';
        }
    }
    ::sync();

    ICheckClient* check = static_cast<ICheckClient*>(CreateCheckcore());
    std::u16string listMd5;
    {
        unsigned char digest[16];
        unsigned int length = 0;
        EVP_Digest(list.data(), list.size(), digest, &length, EVP_md5(), nullptr);
        const std::string hex = HexOf(digest);
        listMd5.assign(hex.begin(), hex.end());
    }
    const std::string url = "http://127.0.0.1/" + tree.listName;
    if (check == nullptr ||
        check->SetParams(1, std::u16string(url.begin(), url.end()).c_str(), listMd5.c_str(),
                         u"http://127.0.0.1/repair.exe",
                         u"00000000000000000000000000000000") != 1 ||
        check->CheckAutoListFile() != 1) {
        fprintf(stderr, "the file check cannot be set up\n");
        exit(1);
    }
    const int threads = setup.threads;
    const int perProcess =
        setup.xargsN > 0
            ? setup.xargsN
            : std::max<int>(1, static_cast<int>((files.size() + 16 * threads - 1) /
                                                (16 * static_cast<std::size_t>(threads))));
    const std::string xargsList = root + "/paths-" + tree.name + ".xargs.nul";
    if (perProcess == 1) {
        std::filesystem::copy_file(nulList, xargsList,
                                   std::filesystem::copy_options::overwrite_existing);
    } else {
        WriteXargsList(xargsList, root, files, perProcess);
    }

    // KDRM_BENCH_PROFILE=N: only N warm checks, for a profiler; nothing printed, nothing changed.
    if (const char* profile = getenv("KDRM_BENCH_PROFILE")) {
        for (int i = std::atoi(profile); i > 0; --i) RunOurs(check);
        return true;
    }

    // ---- warm: one round to fill the cache, then the best of three, interleaved ----
    RunReference(pathList, threads);
    RunOurs(check);
    Times warm;
    for (int i = 0; i < 3; ++i) {
        warm.reference = std::min(warm.reference, RunReference(pathList, threads));
        warm.ours = std::min(warm.ours, RunOurs(check));
    }
    if (setup.withXargs) {
        warm.xargs = RunXargs(xargsList, threads, perProcess, std::max(60.0, 10 * warm.reference));
    }
    // ---- cold: the best of two, interleaved ----
    Times cold;
    const char* coldMode = "";
    for (int i = 0; i < 2; ++i) {
        coldMode = MakeCold(root, files);
        cold.reference = std::min(cold.reference, RunReference(pathList, threads));
        MakeCold(root, files);
        cold.ours = std::min(cold.ours, RunOurs(check));
    }
    if (setup.withXargs) {
        MakeCold(root, files);
        cold.xargs = RunXargs(xargsList, threads, perProcess, std::max(60.0, 10 * cold.reference));
    }
    printf("cold: %s\n", coldMode);
    PrintRatio(tree.name, "warm", warm, threads, perProcess);
    PrintRatio(tree.name, "cold", cold, threads, perProcess);

    // ---- the first listed file broken ----
    std::string first = files.front().relative;
    std::u16string firstKey;
    for (const BenchFile& f : files) {
        std::string listed = f.relative;
        std::replace(listed.begin(), listed.end(), '/', '\\');
        const std::u16string key(listed.begin(), listed.end());
        if (firstKey.empty() || key < firstKey) {
            firstKey = key;
            first = f.relative;
        }
    }
    const int firstFd = ::open((root + "/" + first).c_str(), O_RDWR | O_CLOEXEC);
    char kept = 0;
    {
        if (firstFd < 0 || ::pread(firstFd, &kept, 1, 0) != 1) {
            fprintf(stderr, "cannot break the first file\n");
            exit(1);
        }
        const char byte = static_cast<char>(kept ^ 0x5A);
        if (::pwrite(firstFd, &byte, 1, 0) != 1) {
            fprintf(stderr, "cannot break the first file\n");
            exit(1);
        }
    }
    const std::int64_t hashedBefore = setup.hashControl->GetFileHashCount();
    const auto start = std::chrono::steady_clock::now();
    const char16_t* broken = check->Check(0);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    const std::int64_t hashed = setup.hashControl->GetFileHashCount() - hashedBefore;
    const std::u16string brokenText = broken != nullptr ? broken : u"(none)";
    printf("%s first file broken: found %s in %.3f s after %lld of %zu file hashes (%s)\n",
           tree.name.c_str(), std::string(brokenText.begin(), brokenText.end()).c_str(), seconds,
           static_cast<long long>(hashed), files.size(),
           brokenText == firstKey ? "right" : "WRONG");
    fflush(stdout);
    if (::pwrite(firstFd, &kept, 1, 0) != 1) fprintf(stderr, "cannot mend the first file\n");
    ::close(firstFd);
    return brokenText == firstKey;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> wanted = {"mixed", "3k", "30k", "100k"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--drop-caches") {
            g_dropCaches = true;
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
                    "usage: KDRM_BENCH_DIR=<folder on disk> %s [--drop-caches] "
                    "[--trees mixed,3k,30k,100k]\n",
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

    // ---- the client: the factory module, its configuration, the component ----
    std::filesystem::create_directories(root + "/client/config");
    // A new file renamed into place: a run still using a kept tree keeps its mapped copy.
    std::filesystem::copy_file(KDRM_VABFACT_PATH, root + "/client/VabFact.dll.new",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(root + "/client/VabFact.dll.new", root + "/client/VabFact.dll");
    std::ofstream(root + "/client/Vabel.ini") << "[361]\r\nDLL=VabFact.dll\r\n";
    // KDRM_BENCH_THREADS=N: N threads for ours and the references (for instance to leave the
    // machine's other cores to other work: run under taskset with as many cores).
    const char* threadSetting = getenv("KDRM_BENCH_THREADS");
    Setup setup;
    setup.root = root;
    setup.threads = HashWorkerCount(threadSetting != nullptr ? std::atoi(threadSetting) : 0);
    std::ofstream(root + "/client/config/commonconfig.cfg")
        << "[checkclient]\r\nhashworkers=" << setup.threads << "\r\n";
    NullLog log;
    ExchangeLogService(&log);
    plat::SetDriveMapping(u'F', root);
    plat::SetExecutableDirectory(u"F:\\client");
    static constexpr ComponentClass kClasses[] = {ComponentClass{CID_CHECK_CORE, &CreateCheckcore},
                                                  ComponentClassOf<CTextFile>(CID_TEXT_FILE)};
    ModuleProcessAttach(plat::GetModuleHandle(nullptr));
    RegisterComponentClasses(kClasses, std::size(kClasses));
    const plat::HMODULE factoryModule = plat::LoadLibrary(u"F:\\client\\VabFact.dll");
    if (factoryModule == nullptr) {
        fprintf(stderr, "cannot load the factory module\n");
        return 1;
    }
    SetFactoryHandle(factoryModule);
    setup.hashControl = reinterpret_cast<PFN_VabFactHashControl>(
        plat::GetProcAddress(factoryModule, kVabFactHashControlExport))();
    setup.hashControl->SetRecordFiles(0);
    // xargs starts many processes: slow on a busy machine, so it runs once warm and once
    // cold, and KDRM_BENCH_XARGS=0 leaves it out.
    const char* xargsSetting = getenv("KDRM_BENCH_XARGS");
    setup.withXargs = xargsSetting == nullptr || std::strcmp(xargsSetting, "0") != 0;
    if (const char* xargsN = getenv("KDRM_BENCH_XARGS_N")) setup.xargsN = std::atoi(xargsN);
    printf("threads %d (ours and both references); ratio = ours / reference\n", setup.threads);
    fflush(stdout);

    bool right = true;
    for (const BenchTree& tree : trees) {
        if (std::find(wanted.begin(), wanted.end(), tree.name) == wanted.end()) continue;
        right = RunTree(setup, tree) && right;
    }
    if (IComponentFactory* factory = GetComponentFactory()) factory->ReleaseSharedComponents();
    ExchangeLogService(nullptr);
    return right ? 0 : 1;
}
