#include "update/file_check.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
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
    // The usual name has no two dots in a row: one look at each unit.
    bool dots = false;
    for (std::size_t i = 1; i < relative.size() && !dots; ++i) {
        dots = relative[i] == u'.' && relative[i - 1] == u'.';
    }
    if (!dots) return false;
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

// The list's folder, opened once by each worker so that each listed name is looked up
// relative to it: a handle of the worker's own, as the platform's look-ups of one handle from
// several threads wait for one another (the handle's entry and its object are shared).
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

// The shared work of a check: the entries (all known at the start, or handed in while the
// list is read), two queues of their indexes (the files listed above 4 MiB, and the others in
// list order) and the workers that take from them.
class FileCheckWork {
public:
    static constexpr int kNone = std::numeric_limits<int>::max();

    // `terminated`: each entry's path is followed by a terminator in memory.
    FileCheckWork(const std::u16string& folder, const std::vector<IFileHash*>& hashers,
                  const FileCheckEntry* entries, std::size_t capacity, int workers,
                  bool terminated)
        : m_folder(folder),
          m_hashers(hashers),
          m_entries(entries),
          m_workers(workers),
          m_terminated(terminated),
          m_large(new int[capacity + 1]),
          m_small(new int[capacity + 1]),
          m_state(new std::uint8_t[capacity + 1]()),
          m_digests(new std::array<std::uint8_t, kFileHashDigestBytes>[capacity + 1]),
          m_slots(new WorkerSlot[static_cast<std::size_t>(workers)]) {}

    // On the one adding thread: entry `index` (stored before this call) is ready.
    void Publish(int index, bool large, bool wake) {
        if (large) {
            const std::size_t n = m_largeCount.load(std::memory_order_relaxed);
            m_large[n] = index;
            m_largeCount.store(n + 1, std::memory_order_release);
        } else {
            const std::size_t n = m_smallCount.load(std::memory_order_relaxed);
            m_small[n] = index;
            m_smallCount.store(n + 1, std::memory_order_release);
        }
        if (wake || large) Wake();
    }

    // No more entries (or, with stop, no more work at all).
    void End(bool stop) {
        if (stop) {
            m_stopped.store(true);
            for (int w = 0; w < m_workers; ++w) m_slots[w].abandon.store(1);
        }
        m_ended.store(true, std::memory_order_release);
        Wake();
    }

    bool stopped() const { return m_stopped.load(); }

    // Worker w's loop; a front worker takes the small files first, in list order, so that an
    // early missing or broken file is met at once; the others take the large ones first (so
    // that none is left alone at the end), then help with the small ones.
    void Run(int w, bool front) {
        IFileHash* hasher = m_hashers.empty() ? nullptr : m_hashers[static_cast<std::size_t>(w)];
        WorkerSlot& slot = m_slots[w];
        const ListFolder folder(m_folder);
        std::int64_t hashed = 0;
        for (;;) {
            int index = Take(front);
            if (index < 0) {
                // The signal is read only when the queues look empty, and they are looked at
                // again after it: an entry published later changes the signal, one published
                // before is taken now.
                const std::uint32_t seen = m_signal.load();
                index = Take(front);
                if (index < 0) {
                    if (m_stopped.load()) break;
                    if (!m_ended.load(std::memory_order_acquire)) {
                        m_sleepers.fetch_add(1);
                        m_signal.wait(seen);
                        m_sleepers.fetch_sub(1);
                        continue;
                    }
                    // Everything published before the end is seen now.
                    index = Take(front);
                    if (index < 0) break;
                }
            }
            if (m_stopped.load()) break;
            slot.current.store(index);
            if (Check(hasher, folder, index, &slot.abandon, &hashed) && Lower(index)) {
                for (int other = 0; other < m_workers; ++other) {
                    if (Before(index, m_slots[other].current.load())) {
                        m_slots[other].abandon.store(1);
                    }
                }
            }
        }
        slot.current.store(kNone);
        m_filesHashed.fetch_add(hashed);
    }

    // After every worker ended: the answer, as the plain walk in path order would give it.
    FileCheckResult Result() {
        FileCheckResult result;
        // Whole lists are handed out complete, and a stream hands out in list order: the
        // entries published are [0, count).
        const int count = static_cast<int>(m_smallCount.load() + m_largeCount.load());
        int broken = m_smallestBroken.load();
        if (broken != kNone && !m_stopped.load()) {
            // A broken entry of a path listed again later does not count: the later one does.
            // Then an entry skipped for it may be needed after all: those that rank before
            // the answer are checked here. Only a list with a broken entry pays for this.
            std::unordered_map<std::u16string_view, int> last;
            last.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) last[Path(i)] = i;
            auto counts = [&](int i) { return last[Path(i)] == i; };
            broken = kNone;
            for (int i = 0; i < count; ++i) {
                if (m_state[static_cast<std::size_t>(i)] == kBroken && counts(i) &&
                    Before(i, broken)) {
                    broken = i;
                }
            }
            m_smallestBroken.store(broken);
            IFileHash* hasher = m_hashers.empty() ? nullptr : m_hashers[0];
            const ListFolder folder(m_folder);
            std::atomic<std::int32_t> never{0};
            std::int64_t hashed = 0;
            for (int i = 0; i < count; ++i) {
                if (m_state[static_cast<std::size_t>(i)] != kSkipped || !counts(i) ||
                    !Before(i, broken)) {
                    continue;
                }
                if (Check(hasher, folder, i, &never, &hashed)) {
                    broken = i;
                    m_smallestBroken.store(broken);
                }
            }
            m_filesHashed.fetch_add(hashed);
        }
        result.filesHashed = m_filesHashed.load();
        if (broken != kNone && !m_stopped.load()) {
            result.brokenIndex = broken;
            std::memcpy(result.digest, m_digests[static_cast<std::size_t>(broken)].data(),
                        kFileHashDigestBytes);
        }
        return result;
    }

private:
    // Only what is rare is written: a worker that marked each file it hashed would share
    // its neighbours' cache lines at every file. Every entry is taken by a worker once the
    // list has ended, so the others are intact.
    enum : std::uint8_t { kIntact = 0, kSkipped = 1, kBroken = 2 };

    std::u16string_view Path(int i) const {
        return m_entries[static_cast<std::size_t>(i)].relativePath;
    }

    // Entries rank by path (code units); of one path the later entry ranks first, as it is
    // the one that counts. kNone ranks after everything.
    bool Before(int a, int b) const {
        if (b == kNone) return a != kNone;
        if (a == kNone) return false;
        const int c = Path(a).compare(Path(b));
        return c < 0 || (c == 0 && a > b);
    }

    // The broken entry of the first rank found so far is shared: a worker skips a file that
    // ranks after it and abandons one it is hashing when one of an earlier rank turns up.
    bool Lower(int index) {
        int current = m_smallestBroken.load();
        while (Before(index, current)) {
            if (m_smallestBroken.compare_exchange_weak(current, index)) return true;
        }
        return false;
    }

    static int TakeFrom(const std::unique_ptr<int[]>& queue, std::atomic<std::size_t>& next,
                        const std::atomic<std::size_t>& count) {
        std::size_t k = next.load(std::memory_order_relaxed);
        while (k < count.load(std::memory_order_acquire)) {
            if (next.compare_exchange_weak(k, k + 1)) return queue[k];
        }
        return -1;
    }

    int Take(bool front) {
        const int first = front ? TakeFrom(m_small, m_nextSmall, m_smallCount)
                                : TakeFrom(m_large, m_nextLarge, m_largeCount);
        if (first >= 0) return first;
        return front ? TakeFrom(m_large, m_nextLarge, m_largeCount)
                     : TakeFrom(m_small, m_nextSmall, m_smallCount);
    }

    void Wake() {
        m_signal.fetch_add(1);
        if (m_sleepers.load() > 0) m_signal.notify_all();
    }

    // The hash is the presence check: its one open (never waiting) finds the file or not, and
    // anything but a readable regular file hashes as zero, as a missing one does.
    std::int32_t Hash(IFileHash* hasher, const ListFolder& folder, int index,
                      std::uint8_t* digest, const std::atomic<std::int32_t>* flag) {
        const std::u16string_view relativePath = Path(index);
        // A name whose whole path is too long names nothing, below the folder too.
        if (m_folder.size() + 1 + relativePath.size() >= kPathCount) return 0;
        if (folder.open() && !ClimbsAbove(relativePath)) {
            if (m_terminated) {
                return hasher->HashFileAtUnless(digest, folder.handle(), relativePath.data(),
                                                flag);
            }
            char16_t relative[kPathCount];
            std::memcpy(relative, relativePath.data(), relativePath.size() * sizeof(char16_t));
            relative[relativePath.size()] = u'\0';
            return hasher->HashFileAtUnless(digest, folder.handle(), relative, flag);
        }
        return hasher->HashFileUnless(digest, JoinPath(m_folder, relativePath).c_str(), flag);
    }

    // Hashes entry `index` unless it ranks after the smallest broken one (then false, and it
    // is marked skipped), marks it when broken and counts a hash that ran to its end in
    // *hashed.
    bool Check(IFileHash* hasher, const ListFolder& folder, int index,
               std::atomic<std::int32_t>* flag, std::int64_t* hashed) {
        // Kept only for a broken file: the others' digests need no memory of their own.
        std::array<std::uint8_t, kFileHashDigestBytes> digest{};
        // A worker that finds a broken file may have read this worker's previous index and
        // raise the flag after it was cleared for this file: a give-up is therefore only
        // final when this file now ranks after the smallest broken one; else it is hashed
        // again. Each spurious give-up follows a lowering of the smallest broken index, so
        // the retries end.
        for (;;) {
            flag->store(0);
            if (m_stopped.load()) return false;
            if (Before(m_smallestBroken.load(), index)) {
                m_state[static_cast<std::size_t>(index)] = kSkipped;
                return false;
            }
            if (hasher == nullptr) {
                digest.fill(0);
                break;
            }
            const std::int32_t ok = Hash(hasher, folder, index, digest.data(), flag);
            if (ok != 0 || flag->load() == 0) {
                ++*hashed;
                if (ok == 0) digest.fill(0);
                break;
            }
        }
        const bool broken =
            std::memcmp(digest.data(), m_entries[static_cast<std::size_t>(index)].expected,
                        kFileHashDigestBytes) != 0;
        if (broken) {
            m_digests[static_cast<std::size_t>(index)] = digest;
            m_state[static_cast<std::size_t>(index)] = kBroken;
        } else if (m_state[static_cast<std::size_t>(index)] != kIntact) {
            m_state[static_cast<std::size_t>(index)] = kIntact;  // skipped before, done now
        }
        return broken;
    }

    // What a worker is hashing, and the flag that makes it give that file up: a cache line
    // of its own, as a worker writes them at every file.
    struct alignas(64) WorkerSlot {
        std::atomic<int> current{kNone};
        std::atomic<std::int32_t> abandon{0};
    };

    const std::u16string& m_folder;
    const std::vector<IFileHash*>& m_hashers;
    const FileCheckEntry* m_entries;
    const int m_workers;
    const bool m_terminated;
    std::unique_ptr<int[]> m_large;
    std::unique_ptr<int[]> m_small;
    // Written by the adding thread at each entry, read by the workers; the workers' own
    // places in the queues, and what they read at every file, each on a line of their own.
    alignas(64) std::atomic<std::size_t> m_largeCount{0};
    std::atomic<std::size_t> m_smallCount{0};
    alignas(64) std::atomic<std::size_t> m_nextLarge{0};
    std::atomic<std::size_t> m_nextSmall{0};
    alignas(64) std::atomic<bool> m_ended{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<int> m_smallestBroken{kNone};
    // Bumped at each hand-over; idle workers sleep on it.
    alignas(64) std::atomic<std::uint32_t> m_signal{0};
    std::atomic<int> m_sleepers{0};
    std::unique_ptr<std::uint8_t[]> m_state;
    std::unique_ptr<std::array<std::uint8_t, kFileHashDigestBytes>[]> m_digests;  // when broken
    std::atomic<std::int64_t> m_filesHashed{0};
    std::unique_ptr<WorkerSlot[]> m_slots;
};

namespace {

int WorkerCount(const std::vector<IFileHash*>& hashers, std::size_t entries) {
    return std::max<int>(1, static_cast<int>(std::min<std::size_t>(
                                hashers.size(), std::max(entries, std::size_t{1}))));
}

}  // namespace

FileCheckResult CheckFilesInParallel(const std::u16string& folder,
                                     const std::vector<FileCheckEntry>& entries,
                                     const std::vector<IFileHash*>& hashers,
                                     const std::vector<int>* order) {
    const int count = static_cast<int>(entries.size());
    const int workers = WorkerCount(hashers, entries.size());
    std::vector<int> made;
    if (order == nullptr || order->size() != entries.size()) {
        made = FileCheckOrder(entries);
        order = &made;
    }
    FileCheckWork work(folder, hashers, entries.data(), entries.size(), workers, false);
    // The order holds the large files first, largest first, then the others in list order.
    for (int k = 0; k < count; ++k) {
        const int index = (*order)[static_cast<std::size_t>(k)];
        work.Publish(index, entries[static_cast<std::size_t>(index)].listedSize > kLargeFileBytes,
                     false);
    }
    work.End(false);
    if (workers == 1) {
        work.Run(0, true);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(workers - 1));
        for (int w = 1; w < workers; ++w) threads.emplace_back([&work, w] { work.Run(w, false); });
        work.Run(0, true);
        for (std::thread& t : threads) t.join();
    }
    return work.Result();
}

FileCheckStream::FileCheckStream(const std::u16string& folder,
                                 const std::vector<IFileHash*>& hashers, std::size_t entries,
                                 std::size_t units)
    : m_folder(folder), m_hashers(hashers) {
    m_text.reserve(units);
    m_entries.reserve(entries);
    const int workers = WorkerCount(hashers, entries);
    m_work = std::make_unique<FileCheckWork>(m_folder, m_hashers, m_entries.data(), entries,
                                             workers, true);
    // Worker 1 takes the small files in list order while the adding thread reads the list.
    m_threads.reserve(static_cast<std::size_t>(workers - 1));
    for (int w = 1; w < workers; ++w) {
        m_threads.emplace_back([this, w] { m_work->Run(w, w == 1); });
    }
}

FileCheckStream::~FileCheckStream() {
    if (!m_finished) Stop();
}

bool FileCheckStream::Add(std::u16string_view path, const std::uint8_t* expected,
                          std::int64_t listedSize) {
    // Neither block may move while the workers read them.
    if (m_finished || m_entries.size() >= m_entries.capacity() ||
        path.size() >= m_text.capacity() - m_text.size()) {
        return false;
    }
    // Each path with a terminator after it: the workers hand it on as it is.
    const std::size_t at = m_text.size();
    m_text.append(path);
    m_text.push_back(u'\0');
    FileCheckEntry& entry = m_entries.emplace_back();
    entry.relativePath = std::u16string_view(m_text).substr(at, path.size());
    std::memcpy(entry.expected, expected, kFileHashDigestBytes);
    entry.listedSize = listedSize;
    const int index = static_cast<int>(m_entries.size() - 1);
    // The sleeping workers are woken for every few entries, not for each.
    m_work->Publish(index, listedSize > kLargeFileBytes, index % 8 == 0);
    return true;
}

FileCheckResult FileCheckStream::Finish() {
    if (m_finished) return FileCheckResult{};
    m_finished = true;
    m_work->End(false);
    m_work->Run(0, true);
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
    return m_work->Result();
}

void FileCheckStream::Stop() {
    if (m_finished) return;
    m_finished = true;
    m_work->End(true);
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
}

void FileCheckStream::TakeEntries(std::u16string* text, std::vector<FileCheckEntry>* entries) {
    if (!m_finished) Stop();
    const char16_t* const before = m_text.data();
    *text = std::move(m_text);
    *entries = std::move(m_entries);
    // A moved string keeps its block, but nothing here relies on it.
    if (text->data() != before) {
        for (FileCheckEntry& entry : *entries) {
            const std::size_t at = static_cast<std::size_t>(entry.relativePath.data() - before);
            entry.relativePath = std::u16string_view(*text).substr(at, entry.relativePath.size());
        }
    }
    m_text.clear();
    m_entries.clear();
}
