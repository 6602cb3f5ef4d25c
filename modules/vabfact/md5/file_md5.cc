#include "file_md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace {

// Large enough that the per-read cost vanishes beside the hashing.
constexpr std::size_t kReadBlock = 1u << 20;

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool Md5OfHostFile(const std::string& host, std::uint8_t* digest,
                   const std::atomic<std::int32_t>* abandon, std::int64_t* bytes) {
    // O_NONBLOCK: a FIFO planted under a listed name must not block the check.
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    return Md5OfReads(
        [fd](unsigned char* buffer, std::uint32_t capacity) -> std::int64_t {
            for (;;) {
                const ssize_t got = ::read(fd, buffer, capacity);
                if (got >= 0 || errno != EINTR) return got;
            }
        },
        digest, abandon, bytes);
}

bool Md5OfReads(const Md5Reader& read, std::uint8_t* digest,
                const std::atomic<std::int32_t>* abandon, std::int64_t* bytes) {
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return false;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kReadBlock]);
    if (!block) return false;
    for (;;) {
        if (abandon != nullptr && abandon->load(std::memory_order_relaxed) != 0) return false;
        const std::int64_t got = read(block.get(), static_cast<std::uint32_t>(kReadBlock));
        if (got < 0) return false;
        if (got == 0) break;
        if (bytes != nullptr) *bytes += got;
        if (EVP_DigestUpdate(context.get(), block.get(), static_cast<std::size_t>(got)) != 1) {
            return false;
        }
    }
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context.get(), digest, &length) == 1 &&
           length == static_cast<unsigned int>(kMd5DigestBytes);
}
