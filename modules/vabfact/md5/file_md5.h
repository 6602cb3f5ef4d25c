// MD5 of a whole file through OpenSSL's EVP interface: the factory module's MD5 component and
// the download engine's file checks read files the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "plat/handle.h"

inline constexpr int kMd5DigestBytes = 16;

struct evp_md_ctx_st;
struct evp_md_st;

// What hashing needs besides the data: an MD5 context, the algorithm fetched once (a fetch
// per file looks it up in the library's shared tables, under their locks) and a read block.
// Whoever hashes many files on one thread keeps one, so that a file costs no allocation. Used
// by one thread at a time.
class Md5Scratch {
public:
    Md5Scratch();
    ~Md5Scratch();
    Md5Scratch(const Md5Scratch&) = delete;
    Md5Scratch& operator=(const Md5Scratch&) = delete;

    // False when the context or the block could not be made: nothing can be hashed with it.
    bool ok() const { return m_context != nullptr && m_md5 != nullptr && m_block != nullptr; }
    evp_md_ctx_st* context() const { return m_context; }
    const evp_md_st* md5() const { return m_md5; }
    unsigned char* block() const { return m_block; }
    // Each page of the block costs a fault the first time a read fills it, and a worker's
    // block is new in each check: reads of 64 KiB cost no more per byte than larger ones
    // (the kernel's read-ahead does not depend on them) and touch 16 pages, not 256.
    static constexpr std::uint32_t kBlockBytes = 64u << 10;

private:
    evp_md_ctx_st* m_context;
    evp_md_st* m_md5;
    unsigned char* m_block;
};

// digest[16] = MD5 of the regular file at the host path, read from start to end. False on any
// failure: no regular file (a FIFO or device planted under the name never blocks), a failed
// read, or *abandon (may be null; may be set from another thread) non-zero between two reads.
// *bytes, when not null, grows by every byte read. scratch (may be null: one is made for the
// call) must be ok().
bool Md5OfHostFile(const std::string& host, std::uint8_t* digest,
                   const std::atomic<std::int32_t>* abandon = nullptr,
                   std::int64_t* bytes = nullptr, Md5Scratch* scratch = nullptr);

// Reads the next bytes into buffer (at most capacity): the count, 0 at the end, -1 on failure.
// A reader that knows the count it gives is the last (one that fills the buffer unless the
// end comes first) sets *last, which saves asking again for the 0.
using Md5Reader =
    std::function<std::int64_t(unsigned char* buffer, std::uint32_t capacity, bool* last)>;

// digest[16] = MD5 of everything `read` gives until its end. False on a failed read, or when
// *abandon (may be null) turns non-zero between two reads. *bytes, when not null, grows by
// every byte read. scratch as for Md5OfHostFile.
bool Md5OfReads(const Md5Reader& read, std::uint8_t* digest,
                const std::atomic<std::int32_t>* abandon = nullptr,
                std::int64_t* bytes = nullptr, Md5Scratch* scratch = nullptr);

// digest[16] = MD5 of the regular file `relative` below `directory` (plat::OpenDirectory),
// read with plat::ReadFileAt (no handle per file). Fails as Md5OfHostFile does.
bool Md5OfFileAt(plat::HANDLE directory, const char16_t* relative, std::uint8_t* digest,
                 const std::atomic<std::int32_t>* abandon, std::int64_t* bytes,
                 Md5Scratch* scratch);
