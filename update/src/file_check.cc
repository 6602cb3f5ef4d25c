#include "update/file_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "plat/path.h"

namespace {

constexpr std::size_t kPathCount = 520;
constexpr int kMaxWorkers = 64;
// Files above this size are hashed before the others.
constexpr std::int64_t kLargeFileBytes = 4 << 20;

enum class Presence { kMissing, kFile, kOther };

// Whether the listed path names something, and its size. The platform has no size-by-name
// call, so the size comes from the host file system through the path translation.
Presence StatPath(const std::u16string& path, std::int64_t* size) {
    *size = 0;
    std::string host;
    if (!plat::WindowsPathToHost(path, &host)) return Presence::kMissing;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return Presence::kMissing;
    if (!S_ISREG(st.st_mode)) return Presence::kOther;
    *size = st.st_size;
    return Presence::kFile;
}

bool IsZero(const std::uint8_t* digest) {
    for (int i = 0; i < kFileHashDigestBytes; ++i) {
        if (digest[i] != 0) return false;
    }
    return true;
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& relative) {
    std::u16string path = folder + u"\\" + relative;
    if (path.size() >= kPathCount) path.clear();  // too long: names nothing
    return path;
}

// Lowers `target` to value when value is smaller; true when it did.
bool LowerTo(std::atomic<int>& target, int value) {
    int current = target.load();
    while (value < current) {
        if (target.compare_exchange_weak(current, value)) return true;
    }
    return false;
}

}  // namespace

int HashWorkerCount(int configured) {
    if (configured >= 1 && configured <= kMaxWorkers) return configured;
    const unsigned online = std::thread::hardware_concurrency();
    if (online == 0) return 1;
    return static_cast<int>(std::min<unsigned>(online, kMaxWorkers));
}

FileCheckResult CheckFilesInOrder(const std::u16string& folder,
                                  const std::vector<FileCheckEntry>& entries, IFileHash* hasher) {
    FileCheckResult result;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t digest[kFileHashDigestBytes] = {};
        const std::u16string path = JoinPath(folder, entries[i].relativePath);
        std::int64_t size = 0;
        if (!path.empty() && StatPath(path, &size) != Presence::kMissing && hasher != nullptr) {
            hasher->HashFile(digest, path.c_str());
            ++result.filesHashed;
            result.bytesHashed += size;
        }
        if (std::memcmp(digest, entries[i].expected, kFileHashDigestBytes) != 0) {
            result.brokenIndex = static_cast<int>(i);
            std::memcpy(result.digest, digest, kFileHashDigestBytes);
            break;
        }
    }
    return result;
}

FileCheckResult CheckFilesInParallel(const std::u16string& folder,
                                     const std::vector<FileCheckEntry>& entries,
                                     const std::vector<IFileHash*>& hashers) {
    FileCheckResult result;
    const int count = static_cast<int>(entries.size());

    // Pass 1: state every file up to the first missing one that is broken.
    struct Work {
        int index;
        std::int64_t size;
        std::u16string path;
    };
    std::vector<Work> work;
    int firstBroken = count;
    for (int i = 0; i < count; ++i) {
        std::u16string path = JoinPath(folder, entries[i].relativePath);
        std::int64_t size = 0;
        if (path.empty() || StatPath(path, &size) == Presence::kMissing) {
            if (!IsZero(entries[i].expected)) {
                firstBroken = i;
                break;
            }
            continue;
        }
        work.push_back(Work{i, size, std::move(path)});
    }

    // Pass 2: the large files first, largest first, so that none of them is left alone at
    // the end; then the rest in list order, so that an early broken file is met early and
    // the workers give up what comes after it.
    std::stable_sort(work.begin(), work.end(), [](const Work& a, const Work& b) {
        const bool aLarge = a.size > kLargeFileBytes;
        const bool bLarge = b.size > kLargeFileBytes;
        if (aLarge != bLarge) return aLarge;
        return aLarge && a.size > b.size;
    });
    std::vector<std::array<std::uint8_t, kFileHashDigestBytes>> digests(entries.size());
    std::atomic<int> smallestBroken{firstBroken};
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> filesHashed{0};
    std::atomic<std::int64_t> bytesHashed{0};
    const int workers = std::max<int>(1, static_cast<int>(std::min<std::size_t>(
                                             hashers.size(), std::max<std::size_t>(work.size(), 1))));
    // What each worker is hashing, and the flag that makes it give that file up.
    std::unique_ptr<std::atomic<int>[]> current(new std::atomic<int>[workers]);
    std::unique_ptr<std::atomic<std::int32_t>[]> abandon(new std::atomic<std::int32_t>[workers]);
    for (int w = 0; w < workers; ++w) {
        current[w].store(count);
        abandon[w].store(0);
    }

    auto run = [&](int w) {
        IFileHash* hasher = hashers.empty() ? nullptr : hashers[static_cast<std::size_t>(w)];
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= work.size()) break;
            const Work& item = work[k];
            current[w].store(item.index);
            auto& digest = digests[static_cast<std::size_t>(item.index)];
            // A worker that finds a broken file may have read this worker's previous index and
            // raise the flag after it was cleared for this file: a give-up is therefore only
            // final when this file now lies after the smallest broken one; else it is hashed
            // again. Each spurious give-up follows a lowering of the smallest broken index, so
            // the retries end.
            bool givenUp = false;
            for (;;) {
                abandon[w].store(0);
                if (item.index > smallestBroken.load()) {
                    givenUp = true;
                    break;
                }
                if (hasher == nullptr) break;
                const std::int32_t ok =
                    hasher->HashFileUnless(digest.data(), item.path.c_str(), &abandon[w]);
                if (ok != 0 || abandon[w].load() == 0) {
                    filesHashed.fetch_add(1);
                    bytesHashed.fetch_add(item.size);
                    break;
                }
            }
            if (givenUp) continue;
            if (std::memcmp(digest.data(), entries[static_cast<std::size_t>(item.index)].expected,
                            kFileHashDigestBytes) != 0 &&
                LowerTo(smallestBroken, item.index)) {
                for (int other = 0; other < workers; ++other) {
                    if (current[other].load() > item.index) abandon[other].store(1);
                }
            }
        }
        current[w].store(count);
    };

    if (workers == 1) {
        run(0);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(workers - 1));
        for (int w = 1; w < workers; ++w) threads.emplace_back(run, w);
        run(0);
        for (std::thread& t : threads) t.join();
    }

    result.filesHashed = filesHashed.load();
    result.bytesHashed = bytesHashed.load();
    const int broken = smallestBroken.load();
    if (broken < count) {
        result.brokenIndex = broken;
        std::memcpy(result.digest, digests[static_cast<std::size_t>(broken)].data(),
                    kFileHashDigestBytes);
    }
    return result;
}
