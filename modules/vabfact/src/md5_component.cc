// The MD5 component 65 over OpenSSL's EVP interface, and its control interface.

#include "md5_component.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "file_md5.h"
#include "framework/component_impl.h"
#include "framework/file_hash.h"
#include "framework/module_exports.h"
#include "framework/observation_log.h"
#include "plat/file.h"
#include "plat/ids.h"
#include "plat/path.h"
#include "vabfact/hash.h"

namespace {

// Every digest buffer is cleared with kFileHashDigestBytes while EVP writes kMd5DigestBytes, so
// the two sizes must match or a clear would leave bytes behind or run past the buffer.
static_assert(kMd5DigestBytes == kFileHashDigestBytes);

// Shared by all CMd5 instances and by the control interface: the observation log, the live count,
// the pending forced failures and the per-instance file-hash counters.
class CHashRegistry {
public:
    // Placement-new into static storage means the registry's destructor never runs, so it stays
    // usable during unload; its heap memory is released by FreeLog instead.
    static CHashRegistry& Instance() {
        alignas(CHashRegistry) static unsigned char storage[sizeof(CHashRegistry)];
        static CHashRegistry* const instance = new (storage) CHashRegistry();
        return *instance;
    }

    void Record(VabFactHashEvent event, const IComponent* component, const char16_t* path,
                std::int64_t size, std::int32_t result) {
        // File events can be tens of thousands per check, so they are logged only while
        // SetRecordFiles has turned recording on; created, buffer and released events are always
        // logged.
        if (event == kHashFile && m_recordFiles.load(std::memory_order_relaxed) == 0) return;
        VabFactHashObservation o;
        std::memset(&o, 0, sizeof(o));
        o.event = event;
        o.result = result;
        o.threadId = plat::GetCurrentThreadId();
        o.size = size;
        o.component = reinterpret_cast<std::uintptr_t>(component);
        if (path != nullptr) {
            // Copies at most kHashPathCapacity - 1 units; the memset above leaves the rest zero,
            // so a long path is cut short but stays terminated.
            for (int i = 0; i < kHashPathCapacity - 1 && path[i] != u'\0'; ++i) o.path[i] = path[i];
        }
        m_log.Push(o);
    }

    std::int32_t Count() { return m_log.Count(); }
    std::int32_t Get(std::int32_t index, VabFactHashObservation* out) {
        return m_log.Get(index, out);
    }
    void Clear() { m_log.Clear(); }
    // At the module's unload: the registry's storage goes with the module, the memory of its
    // log and of its list of counts must go too.
    void FreeLog() {
        m_log.Free();
        std::lock_guard<std::mutex> lock(m_countsMutex);
        std::vector<const std::atomic<std::int64_t>*>().swap(m_counts);
    }
    // True when this file hash is to fail.
    bool TakeFailure() {
        // Consumes one unit of the failure budget set by FailFileHashes; compare_exchange_weak
        // reloads `left` on failure, so concurrent callers never take more units than were set,
        // and a budget of 0 returns false without writing.
        std::int32_t left = m_failures.load();
        while (left > 0) {
            if (m_failures.compare_exchange_weak(left, left - 1)) return true;
        }
        return false;
    }

    // Each instance counts its own file hashes (instances hash on many threads at once, and a
    // count of them all would be one cache line they all write at every file); the total adds
    // up the live ones and those released.
    void Enter(const std::atomic<std::int64_t>* hashes) {
        std::lock_guard<std::mutex> lock(m_countsMutex);
        m_counts.push_back(hashes);
    }
    void Leave(const std::atomic<std::int64_t>* hashes) {
        std::lock_guard<std::mutex> lock(m_countsMutex);
        // Folding the count into m_released and dropping the pointer under the same lock means
        // FileHashes counts a leaving instance exactly once, never twice and never zero times.
        m_released += hashes->load(std::memory_order_relaxed);
        m_counts.erase(std::remove(m_counts.begin(), m_counts.end(), hashes), m_counts.end());
    }
    std::int64_t FileHashes() {
        std::lock_guard<std::mutex> lock(m_countsMutex);
        std::int64_t total = m_released;
        for (const std::atomic<std::int64_t>* count : m_counts) {
            total += count->load(std::memory_order_relaxed);
        }
        return total;
    }

    // Public counters the control interface reads and sets directly.
    std::atomic<std::int32_t> m_live{0};
    std::atomic<std::int32_t> m_failures{0};
    std::atomic<std::int32_t> m_recordFiles{0};

private:
    CHashRegistry() = default;
    TObservationLog<VabFactHashObservation> m_log{static_cast<std::size_t>(kHashLogCapacity)};
    std::mutex m_countsMutex;
    std::vector<const std::atomic<std::int64_t>*> m_counts;  // the live instances'
    std::int64_t m_released = 0;
};

class CMd5 final : public TComponentImpl<IFileHash, CID_MD5> {
public:
    CMd5() {
        CHashRegistry::Instance().m_live.fetch_add(1);
        CHashRegistry::Instance().Enter(&m_fileHashes);
        // Logged with result 1 and size 0; m_bCounted starts true so the matching Leave runs once.
        CHashRegistry::Instance().Record(kHashCreated, this, nullptr, 0, 1);
    }
    // Covers instances destroyed without Uninitialize; after an explicit call, m_bCounted is false
    // and this does nothing.
    ~CMd5() override { CMd5::Uninitialize(); }

    std::int32_t Hash(std::uint8_t* digest, const void* data, std::int32_t length) override {
        VABEL_GUARDED_CALL(0);
        std::int32_t result = 0;
        if (digest != nullptr) {
            std::memset(digest, 0, kFileHashDigestBytes);
            // A negative length, or null data with a nonzero length, leaves result 0 and the
            // digest all zero.
            if (length >= 0 && (data != nullptr || length == 0)) {
                unsigned int size = 0;
                static const unsigned char kEmpty = 0;
                // A null pointer with length 0 is replaced by a one-byte constant so EVP_Digest
                // always gets a valid address; the MD5 of zero bytes is produced either way.
                result = EVP_Digest(data != nullptr ? data : &kEmpty,
                                    static_cast<std::size_t>(length), digest, &size, EVP_md5(),
                                    nullptr) == 1
                             ? 1
                             : 0;
                if (result == 0) std::memset(digest, 0, kFileHashDigestBytes);
            }
        }
        // The recorded size is the caller's length as passed, negative values included.
        CHashRegistry::Instance().Record(kHashBuffer, this, nullptr, length, result);
        return result;
    }

    std::int32_t HashFile(std::uint8_t* digest, const char16_t* path) override {
        return HashFileUnless(digest, path, nullptr);
    }

    std::int32_t HashFileUnless(std::uint8_t* digest, const char16_t* path,
                                const std::atomic<std::int32_t>* abandon) override {
        VABEL_GUARDED_CALL(0);
        // A null digest returns before counting or recording, so such calls appear in neither the
        // count nor the log.
        if (digest == nullptr) return 0;
        std::memset(digest, 0, kFileHashDigestBytes);
        std::int64_t bytes = 0;
        std::string host;
        // The && chain stops at the first failure: a path that cannot be converted to a host path
        // does not consume a forced failure, and a forced failure skips the scratch allocation and
        // the read.
        bool ok = path != nullptr && plat::WindowsPathToHost(path, &host) &&
                  !CHashRegistry::Instance().TakeFailure() &&
                  Scratch() != nullptr && Md5OfHostFile(host, digest, abandon, &bytes, Scratch());
        if (!ok) std::memset(digest, 0, kFileHashDigestBytes);
        // Counted whether or not the hash succeeded.
        CountFileHash();
        CHashRegistry::Instance().Record(kHashFile, this, path, bytes, ok ? 1 : 0);
        return ok ? 1 : 0;
    }

    std::int32_t HashFileAtUnless(std::uint8_t* digest, plat::HANDLE directory,
                                  const char16_t* relative,
                                  const std::atomic<std::int32_t>* abandon) override {
        VABEL_GUARDED_CALL(0);
        if (digest == nullptr) return 0;
        std::memset(digest, 0, kFileHashDigestBytes);
        std::int64_t bytes = 0;
        bool ok = false;
        // Unlike HashFileUnless, there is no host-path conversion; the relative name is what gets
        // recorded.
        if (relative != nullptr && !CHashRegistry::Instance().TakeFailure() &&
            Scratch() != nullptr) {
            // No handle per file: the file check hashes tens of thousands of them.
            ok = Md5OfFileAt(directory, relative, digest, abandon, &bytes, Scratch());
        }
        if (!ok) std::memset(digest, 0, kFileHashDigestBytes);
        CountFileHash();
        CHashRegistry::Instance().Record(kHashFile, this, relative, bytes, ok ? 1 : 0);
        return ok ? 1 : 0;
    }

    std::int32_t Uninitialize() override {
        // Guards against a second call (explicit, then from the destructor) removing the counter
        // twice or decrementing m_live twice.
        if (m_bCounted) {
            m_bCounted = false;
            CHashRegistry::Instance().Leave(&m_fileHashes);
            CHashRegistry::Instance().m_live.fetch_sub(1);
            CHashRegistry::Instance().Record(kHashReleased, this, nullptr, 0, 1);
        }
        return 0;
    }

private:
    // Only this instance's thread writes the count; the registry reads it.
    void CountFileHash() {
        // A relaxed load and store rather than fetch_add: with a single writer there is nothing to
        // lose, and readers only need some recent value.
        m_fileHashes.store(m_fileHashes.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    }

    // The context and read block of this instance's file hashes, made at the first; null when
    // they cannot be made. An instance hashes on one thread at a time.
    Md5Scratch* Scratch() {
        // nothrow allocation; a scratch whose ok() is false is dropped, so the next call tries
        // again instead of keeping an unusable one.
        if (!m_scratch) {
            m_scratch.reset(new (std::nothrow) Md5Scratch());
            if (m_scratch && !m_scratch->ok()) m_scratch.reset();
        }
        return m_scratch.get();
    }

    bool m_bCounted = true;
    std::atomic<std::int64_t> m_fileHashes{0};
    std::unique_ptr<Md5Scratch> m_scratch;
};

class CHashControl final : public IVabFactHashControl {
public:
    std::int32_t GetObservationCount() override { return CHashRegistry::Instance().Count(); }
    std::int32_t GetObservation(std::int32_t index, VabFactHashObservation* out) override {
        return CHashRegistry::Instance().Get(index, out);
    }
    void ClearObservations() override { CHashRegistry::Instance().Clear(); }
    std::int32_t GetLiveCount() override { return CHashRegistry::Instance().m_live.load(); }
    void FailFileHashes(std::int32_t times) override {
        // Negative counts are stored as 0, which turns forced failures off.
        CHashRegistry::Instance().m_failures.store(times > 0 ? times : 0);
    }
    void SetRecordFiles(std::int32_t record) override {
        // Any nonzero value is stored as 1.
        CHashRegistry::Instance().m_recordFiles.store(record != 0 ? 1 : 0);
    }
    std::int64_t GetFileHashCount() override { return CHashRegistry::Instance().FileHashes(); }
};

// Stateless, so returning its address from VabFactHashControl is valid for the whole life of the
// module.
CHashControl g_hashControl;

// The registry itself is never destroyed, so without this its log and counter list would stay
// allocated after unload.
__attribute__((destructor)) void OnHashModuleUnload() {
    CHashRegistry::Instance().FreeLog();
}

}  // namespace

IComponent* CreateMd5Component() {
    return CreateComponentInstance<CMd5>();
}

VABEL_EXPORT IVabFactHashControl* VabFactHashControl() {
    return &g_hashControl;
}
