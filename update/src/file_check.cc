#include "update/file_check.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>

#include "plat/error.h"
#include "plat/file.h"

namespace {

constexpr std::size_t kPathCount = 520;
constexpr int kMaxWorkers = 64;
// Files above this size are hashed before the others.
constexpr std::int64_t kLargeFileBytes = 4 << 20;

// Whether the path names something (a directory or device counts), and a file's size.
bool SizeOf(bool found, const plat::Win32FileAttributeData& data, std::int64_t* size) {
    *size = found ? static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) |
                                              data.nFileSizeLow)
                  : 0;
    return found;
}

std::u16string JoinPath(const std::u16string& folder, std::u16string_view relative) {
    std::u16string path = folder + u"\\";
    path += relative;
    if (path.size() >= kPathCount) path.clear();  // too long: names nothing
    return path;
}

// True when `relative` climbs above the folder it is relative to (a ".." more than the
// components before it, or a leading separator): it cannot be looked up below the folder.
// "." and ".." are taken by text, as the look-up below a folder takes them.
bool ClimbsAbove(std::u16string_view relative) {
    if (!relative.empty() && (relative[0] == u'\\' || relative[0] == u'/')) return true;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        if (i < relative.size() && relative[i] != u'\\' && relative[i] != u'/') continue;
        const std::size_t length = i - start;
        if (length == 2 && relative[start] == u'.' && relative[start + 1] == u'.') {
            if (--depth < 0) return true;
        } else if (length > 0 && !(length == 1 && relative[start] == u'.')) {
            ++depth;
        }
        start = i + 1;
    }
    return false;
}

// The list's folder, opened once so that each listed name is looked up relative to it.
class ListFolder {
public:
    explicit ListFolder(const std::u16string& folder)
        : m_handle(plat::OpenDirectory(folder.c_str())) {}
    ~ListFolder() {
        if (open()) plat::CloseHandle(m_handle);
    }
    ListFolder(const ListFolder&) = delete;
    ListFolder& operator=(const ListFolder&) = delete;

    bool open() const { return m_handle != plat::INVALID_HANDLE_VALUE; }
    plat::HANDLE handle() const { return m_handle; }

private:
    plat::HANDLE m_handle;
};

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
        plat::Win32FileAttributeData data{};
        std::int64_t size = 0;
        if (!path.empty() &&
            SizeOf(plat::GetFileAttributesEx(path.c_str(), plat::GetFileExInfoStandard, &data),
                   data, &size) &&
            hasher != nullptr) {
            hasher->HashFile(digest, path.c_str());
            ++result.filesHashed;
        }
        if (std::memcmp(digest, entries[i].expected, kFileHashDigestBytes) != 0) {
            result.brokenIndex = static_cast<int>(i);
            std::memcpy(result.digest, digest, kFileHashDigestBytes);
            break;
        }
    }
    return result;
}

std::vector<int> FileCheckOrder(const std::vector<FileCheckEntry>& entries) {
    std::vector<int> order;
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].listedSize > kLargeFileBytes) order.push_back(static_cast<int>(i));
    }
    // Only the few large files are sorted; the others keep the list's order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return entries[static_cast<std::size_t>(a)].listedSize >
               entries[static_cast<std::size_t>(b)].listedSize;
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].listedSize <= kLargeFileBytes) order.push_back(static_cast<int>(i));
    }
    return order;
}

FileCheckResult CheckFilesInParallel(const std::u16string& folder,
                                     const std::vector<FileCheckEntry>& entries,
                                     const std::vector<IFileHash*>& hashers,
                                     const std::vector<int>* order) {
    FileCheckResult result;
    const int count = static_cast<int>(entries.size());
    const ListFolder list(folder);
    const int workers = std::max<int>(
        1, static_cast<int>(std::min<std::size_t>(hashers.size(), std::max(entries.size(), std::size_t{1}))));
    std::vector<int> made;
    if (order == nullptr || order->size() != entries.size()) {
        made = FileCheckOrder(entries);
        order = &made;
    }
    const std::vector<int>& work = *order;

    // Entries rank by path (code units); of one path the later entry ranks first, as it is
    // the one that counts. `count` is "none", after everything.
    auto before = [&](int a, int b) {
        if (b >= count) return a < count;
        if (a >= count) return false;
        const int c = entries[static_cast<std::size_t>(a)].relativePath.compare(
            entries[static_cast<std::size_t>(b)].relativePath);
        return c < 0 || (c == 0 && a > b);
    };
    // The broken entry of the first rank found so far is shared: a worker skips a file that
    // ranks after it and abandons one it is hashing when one of an earlier rank turns up.
    std::atomic<int> smallestBroken{count};
    auto lower = [&](int index) {
        int current = smallestBroken.load();
        while (before(index, current)) {
            if (smallestBroken.compare_exchange_weak(current, index)) return true;
        }
        return false;
    };
    enum : std::uint8_t { kNotHashed = 0, kIntact = 1, kBroken = 2 };
    std::unique_ptr<std::uint8_t[]> state(new std::uint8_t[entries.size() + 1]());
    std::vector<std::array<std::uint8_t, kFileHashDigestBytes>> digests(entries.size());
    // `work` holds the large files first, then the others in list order. The calling thread
    // takes the others from the front, so that a missing or broken file early in the list is
    // met at once, before the large files are done; the other workers start on the large
    // files. Whoever runs out of its own kind takes the other kind.
    std::size_t largeCount = 0;
    while (largeCount < work.size() &&
           entries[static_cast<std::size_t>(work[largeCount])].listedSize > kLargeFileBytes) {
        ++largeCount;
    }
    std::atomic<std::size_t> nextLarge{0};
    std::atomic<std::size_t> nextSmall{largeCount};
    auto take = [&](std::atomic<std::size_t>& from, std::size_t end) -> int {
        if (from.load(std::memory_order_relaxed) >= end) return -1;
        const std::size_t k = from.fetch_add(1);
        return k < end ? work[k] : -1;
    };
    std::atomic<std::int64_t> filesHashed{0};
    // What each worker is hashing, and the flag that makes it give that file up.
    std::unique_ptr<std::atomic<int>[]> current(new std::atomic<int>[workers]);
    std::unique_ptr<std::atomic<std::int32_t>[]> abandon(new std::atomic<std::int32_t>[workers]);
    for (int w = 0; w < workers; ++w) {
        current[w].store(count);
        abandon[w].store(0);
    }

    // The hash is the presence check: its one open (never waiting) finds the file or not, and
    // anything but a readable regular file hashes as zero, as a missing one does.
    auto hash = [&](IFileHash* hasher, int index, std::uint8_t* digest,
                    const std::atomic<std::int32_t>* flag) -> std::int32_t {
        const FileCheckEntry& entry = entries[static_cast<std::size_t>(index)];
        // A name whose whole path is too long names nothing, below the folder too.
        if (folder.size() + 1 + entry.relativePath.size() >= kPathCount) return 0;
        char16_t relative[kPathCount];
        std::memcpy(relative, entry.relativePath.data(),
                    entry.relativePath.size() * sizeof(char16_t));
        relative[entry.relativePath.size()] = u'\0';
        if (list.open() && !ClimbsAbove(entry.relativePath)) {
            return hasher->HashFileAtUnless(digest, list.handle(), relative, flag);
        }
        return hasher->HashFileUnless(digest, JoinPath(folder, entry.relativePath).c_str(), flag);
    };
    // Hashes entry `index` unless it ranks after the smallest broken one (then false), and
    // marks what it found.
    auto check = [&](IFileHash* hasher, int index, std::atomic<std::int32_t>* flag) {
        auto& digest = digests[static_cast<std::size_t>(index)];
        // A worker that finds a broken file may have read this worker's previous index and
        // raise the flag after it was cleared for this file: a give-up is therefore only
        // final when this file now ranks after the smallest broken one; else it is hashed
        // again. Each spurious give-up follows a lowering of the smallest broken index, so
        // the retries end.
        for (;;) {
            flag->store(0);
            if (before(smallestBroken.load(), index)) return false;
            if (hasher == nullptr) break;
            const std::int32_t ok = hash(hasher, index, digest.data(), flag);
            if (ok != 0 || flag->load() == 0) {
                filesHashed.fetch_add(1, std::memory_order_relaxed);
                if (ok == 0) digest.fill(0);
                break;
            }
        }
        const bool broken = std::memcmp(digest.data(),
                                        entries[static_cast<std::size_t>(index)].expected,
                                        kFileHashDigestBytes) != 0;
        state[static_cast<std::size_t>(index)] = broken ? kBroken : kIntact;
        return broken;
    };

    auto run = [&](int w) {
        IFileHash* hasher = hashers.empty() ? nullptr : hashers[static_cast<std::size_t>(w)];
        std::atomic<std::size_t>& mine = w == 0 ? nextSmall : nextLarge;
        std::atomic<std::size_t>& theirs = w == 0 ? nextLarge : nextSmall;
        const std::size_t mineEnd = w == 0 ? work.size() : largeCount;
        const std::size_t theirsEnd = w == 0 ? largeCount : work.size();
        for (;;) {
            int index = take(mine, mineEnd);
            if (index < 0) index = take(theirs, theirsEnd);
            if (index < 0) break;
            current[w].store(index);
            if (check(hasher, index, &abandon[w]) && lower(index)) {
                for (int other = 0; other < workers; ++other) {
                    if (before(index, current[other].load())) abandon[other].store(1);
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

    int broken = smallestBroken.load();
    if (broken < count) {
        // A broken entry of a path listed again later does not count: the later one does.
        // Then an entry skipped for it may be needed after all: those that rank before the
        // answer are checked here. Only a list with a broken entry pays for this.
        std::unordered_map<std::u16string_view, int> last;
        last.reserve(entries.size());
        for (int i = 0; i < count; ++i) {
            last[entries[static_cast<std::size_t>(i)].relativePath] = i;
        }
        auto counts = [&](int i) {
            return last[entries[static_cast<std::size_t>(i)].relativePath] == i;
        };
        broken = count;
        for (int i = 0; i < count; ++i) {
            if (state[static_cast<std::size_t>(i)] == kBroken && counts(i) && before(i, broken)) {
                broken = i;
            }
        }
        smallestBroken.store(broken);
        IFileHash* hasher = hashers.empty() ? nullptr : hashers[0];
        std::atomic<std::int32_t> never{0};
        for (int i = 0; i < count; ++i) {
            if (state[static_cast<std::size_t>(i)] != kNotHashed || !counts(i) ||
                !before(i, broken)) {
                continue;
            }
            if (check(hasher, i, &never)) {
                broken = i;
                smallestBroken.store(broken);
            }
        }
    }
    result.filesHashed = filesHashed.load();
    if (broken < count) {
        result.brokenIndex = broken;
        std::memcpy(result.digest, digests[static_cast<std::size_t>(broken)].data(),
                    kFileHashDigestBytes);
    }
    return result;
}
