/*
 * Computes MD5 digests through OpenSSL's EVP interface from three kinds of input: a host path, any
 * reader callback, and a file below an open directory read by plat::ReadFileAt. Md5OfHostFile
 * wraps its descriptor in a reader and passes it to Md5OfReads. Md5OfReads and Md5OfFileAt each
 * begin the digest through StartDigest, which uses the caller's Md5Scratch or makes one for the
 * call. Both finish by checking that the final length is 16 bytes. The abandon flag is checked
 * before each read or chunk, so a cancel is seen between blocks, not inside one.
 */
#include "file_md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "plat/file.h"

// Any of the three may come out null (no context, no MD5 available, no memory); the constructor
// still succeeds, and ok() reports the failure.
Md5Scratch::Md5Scratch()
    : m_context(EVP_MD_CTX_new()),
      m_md5(EVP_MD_fetch(nullptr, "MD5", nullptr)),
      m_block(new (std::nothrow) unsigned char[kBlockBytes]) {}

// The EVP free functions and delete[] accept null, so a partly built scratch is destroyed the same
// way.
Md5Scratch::~Md5Scratch() {
    EVP_MD_CTX_free(m_context);
    EVP_MD_free(m_md5);
    delete[] m_block;
}

bool Md5OfHostFile(const std::string& host, std::uint8_t* digest,
                   const std::atomic<std::int32_t>* abandon, std::int64_t* bytes,
                   Md5Scratch* scratch) {
    // O_NONBLOCK: a FIFO planted under a listed name must not block the check.
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // A missing or unreadable path fails here, before any scratch is made.
    if (fd < 0) return false;
    // Closes the descriptor on every return below, including the one from Md5OfReads.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    // O_NONBLOCK lets the open succeed on a FIFO or device; this test refuses anything but a
    // regular file before a byte is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    return Md5OfReads(
        [fd](unsigned char* buffer, std::uint32_t capacity, bool*) -> std::int64_t {
            // Retries a read interrupted by a signal; any other failure gives -1. This reader
            // never sets *last, so Md5OfReads stops only on a read of 0.
            for (;;) {
                const ssize_t got = ::read(fd, buffer, capacity);
                if (got >= 0 || errno != EINTR) return got;
            }
        },
        digest, abandon, bytes, scratch);
}

namespace {

// The digest's context, begun: the caller's scratch, or one made for this call (held by
// `own`); null when it cannot begin.
EVP_MD_CTX* StartDigest(Md5Scratch** scratch, std::unique_ptr<Md5Scratch>* own) {
    // The made scratch is owned by `own` in the caller's frame, which must outlive the digest
    // because the context lives in it.
    if (*scratch == nullptr) {
        *own = std::make_unique<Md5Scratch>();
        *scratch = own->get();
    }
    EVP_MD_CTX* const context = (*scratch)->context();
    // EVP_DigestInit_ex resets the context, so a scratch reused from an earlier file starts fresh.
    if (!(*scratch)->ok() || EVP_DigestInit_ex(context, (*scratch)->md5(), nullptr) != 1) {
        return nullptr;
    }
    return context;
}

}  // namespace

bool Md5OfReads(const Md5Reader& read, std::uint8_t* digest,
                const std::atomic<std::int32_t>* abandon, std::int64_t* bytes,
                Md5Scratch* scratch) {
    std::unique_ptr<Md5Scratch> own;
    EVP_MD_CTX* const context = StartDigest(&scratch, &own);
    if (context == nullptr) return false;
    unsigned char* const block = scratch->block();
    // For a 100000-byte source in 65536-byte blocks, a reader that never sets last returns 65536,
    // 34464, then 0; one that sets last with 34464 saves the third call.
    for (bool last = false; !last;) {
        if (abandon != nullptr && abandon->load(std::memory_order_relaxed) != 0) return false;
        const std::int64_t got = read(block, Md5Scratch::kBlockBytes, &last);
        if (got < 0) return false;
        // An empty source digests no bytes and still succeeds, giving the MD5 of nothing.
        if (got == 0) break;
        if (bytes != nullptr) *bytes += got;
        if (EVP_DigestUpdate(context, block, static_cast<std::size_t>(got)) != 1) return false;
    }
    unsigned int length = 0;
    // A digest of any length other than 16 never reports success.
    return EVP_DigestFinal_ex(context, digest, &length) == 1 &&
           length == static_cast<unsigned int>(kMd5DigestBytes);
}

bool Md5OfFileAt(plat::HANDLE directory, const char16_t* relative, std::uint8_t* digest,
                 const std::atomic<std::int32_t>* abandon, std::int64_t* bytes,
                 Md5Scratch* scratch) {
    std::unique_ptr<Md5Scratch> own;
    EVP_MD_CTX* const context = StartDigest(&scratch, &own);
    if (context == nullptr) return false;
    struct Sink {
        EVP_MD_CTX* context;
        const std::atomic<std::int32_t>* abandon;
        std::int64_t* bytes;
    } sink{context, abandon, bytes};
    // ReadFileAt hands each chunk to the callback with sink as state; the callback answers false
    // to stop when abandoned or when the update fails.
    const bool read = plat::ReadFileAt(
        directory, relative, scratch->block(), Md5Scratch::kBlockBytes,
        [](void* state, const void* data, std::uint32_t size) {
            auto* s = static_cast<Sink*>(state);
            if (s->abandon != nullptr && s->abandon->load(std::memory_order_relaxed) != 0) {
                return false;
            }
            // The chunk is counted before the update, so a failed update has still been counted in
            // *bytes.
            if (s->bytes != nullptr) *s->bytes += size;
            return EVP_DigestUpdate(s->context, data, size) == 1;
        },
        &sink);
    unsigned int length = 0;
    // Finalization runs only when ReadFileAt reported success.
    return read && EVP_DigestFinal_ex(context, digest, &length) == 1 &&
           length == static_cast<unsigned int>(kMd5DigestBytes);
}
