// The file check's reference: the least program that does a first check's work with OpenSSL,
// written to be fast. The calling thread reads the check list in blocks, hashes the list as
// it goes and hands each entry of the "[KDRM_CheckList]" section (its quoted path and digest)
// to the workers as soon as its line is complete; THREADS - 1 workers (no more than the list's
// size can hold entries, as the check caps its own) hash the listed files below ROOT from the
// start, and the calling thread joins them after the list's end. MD5 is
// fetched once; each thread has its own context, read block and first broken entry, so that
// nothing but the entry count and the next index is shared. It prints the first broken path
// in ascending byte order of the listed paths, or "intact"; a list whose own MD5 differs from
// LIST_MD5 fails.
//
//   file_check_md5_reference LIST LIST_MD5 ROOT THREADS [--block BYTES]
//
// --block sets each thread's read block (default: the size that measured fastest).
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Measured with 16 KiB to 1 MiB on the 3k tree and a mixed one of 700 MiB: 64 KiB was the
// fastest on both (128 KiB within noise of it, larger and smaller blocks slower).
constexpr std::size_t kDefaultBlock = 64 << 10;
constexpr std::size_t kListBlock = 64 << 10;
// The shortest line that is an entry: two quotes, one character, a blank, 32 digits.
constexpr std::size_t kShortestEntry = 36;
constexpr std::uint32_t kEnded = std::uint32_t{1} << 31;

struct Entry {
    std::uint32_t at;      // the path in the list's text
    std::uint32_t length;
    unsigned char md5[16];
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Check {
public:
    Check(const char* text, std::size_t capacity, int root, const EVP_MD* md5, std::size_t block)
        : m_text(text), m_root(root), m_md5(md5), m_block(block) {
        m_entries.reserve(capacity);
    }

    // On the reading thread: the entry is stored, then published.
    void Add(const Entry& entry) {
        m_entries.push_back(entry);
        m_state.store(static_cast<std::uint32_t>(m_entries.size()), std::memory_order_release);
    }
    void Wake() { m_state.notify_all(); }
    void End() {
        m_state.store(static_cast<std::uint32_t>(m_entries.size()) | kEnded, std::memory_order_release);
        m_state.notify_all();
    }

    // A worker's loop; returns its first broken entry (-1: none).
    long Run() {
        std::unique_ptr<unsigned char[]> block(new unsigned char[m_block]);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        long first = -1;
        char path[4096];
        for (;;) {
            const std::size_t i = m_next.fetch_add(1, std::memory_order_relaxed);
            std::uint32_t state = m_state.load(std::memory_order_acquire);
            while (i >= (state & ~kEnded) && (state & kEnded) == 0) {
                m_state.wait(state, std::memory_order_acquire);
                state = m_state.load(std::memory_order_acquire);
            }
            if (i >= (state & ~kEnded)) break;
            const Entry& entry = m_entries[i];
            if (entry.length >= sizeof(path)) continue;
            for (std::uint32_t k = 0; k < entry.length; ++k) {
                const char c = m_text[entry.at + k];
                path[k] = c == '\\' ? '/' : c;
            }
            path[entry.length] = '\0';
            unsigned char digest[16] = {};
            const int fd = ::openat(m_root, path, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                EVP_DigestInit_ex(context, m_md5, nullptr);
                for (ssize_t got; (got = ::read(fd, block.get(), m_block)) > 0;) {
                    EVP_DigestUpdate(context, block.get(), static_cast<std::size_t>(got));
                }
                ::close(fd);
                unsigned int length = 0;
                EVP_DigestFinal_ex(context, digest, &length);
            }
            if (std::memcmp(digest, entry.md5, 16) != 0 &&
                (first < 0 || Path(i) < Path(static_cast<std::size_t>(first)))) {
                first = static_cast<long>(i);
            }
        }
        EVP_MD_CTX_free(context);
        return first;
    }

    std::string_view Path(std::size_t i) const {
        return {m_text + m_entries[i].at, m_entries[i].length};
    }

private:
    const char* m_text;
    const int m_root;
    const EVP_MD* m_md5;
    const std::size_t m_block;
    std::vector<Entry> m_entries;  // reserved whole: never moves
    alignas(64) std::atomic<std::uint32_t> m_state{0};  // entries published, kEnded at the end
    alignas(64) std::atomic<std::size_t> m_next{0};
};

// The complete lines of [from, to): each entry of the section goes to the check.
struct ListReader {
    bool inSection = false;
    bool past = false;  // the section ended

    void Lines(char* text, std::size_t from, std::size_t to, Check* check) {
        for (std::size_t at = from; at < to && !past;) {
            std::size_t end = at;
            while (end < to && text[end] != '\r' && text[end] != '\n') ++end;
            Line(text, at, end, check);
            at = end + 1;
        }
    }

    void Line(char* text, std::size_t b, std::size_t e, Check* check) {
        while (b < e && text[b] == ' ') ++b;
        while (e > b && text[e - 1] == ' ') --e;
        if (b == e) return;
        if (!inSection) {
            inSection = e - b == 16 && strncasecmp(text + b, "[KDRM_CheckList]", 16) == 0;
            return;
        }
        if (text[b] == '[') {
            past = true;
            return;
        }
        if (text[b] != '"') return;
        const char* close = static_cast<const char*>(std::memchr(text + b + 1, '"', e - b - 1));
        if (close == nullptr) return;
        std::size_t d = static_cast<std::size_t>(close - text) + 1;
        while (d < e && text[d] == ' ') ++d;
        if (e - d < 32) return;
        Entry entry;
        for (int k = 0; k < 16; ++k) {
            const int high = HexValue(text[d + 2 * k]);
            const int low = HexValue(text[d + 2 * k + 1]);
            if (high < 0 || low < 0) return;
            entry.md5[k] = static_cast<unsigned char>(high * 16 + low);
        }
        entry.at = static_cast<std::uint32_t>(b + 1);
        entry.length = static_cast<std::uint32_t>(close - text - static_cast<long>(b) - 1);
        check->Add(entry);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s LIST LIST_MD5 ROOT THREADS [--block BYTES]\n",
                     argv[0]);
        return 2;
    }
    const int threads = std::atoi(argv[4]);
    if (threads < 1) return 2;
    std::size_t blockBytes = kDefaultBlock;
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc) {
            blockBytes = std::strtoul(argv[++i], nullptr, 10);
        }
    }
    if (blockBytes < 4096) return 2;

    const int list = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    const int root = ::open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (list < 0 || root < 0 || ::fstat(list, &st) != 0) return 3;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<char[]> text(new char[size + 1]);
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    const std::size_t most = size / kShortestEntry + 1;
    Check check(text.get(), most, root, md5, blockBytes);
    // No more threads than the list can hold entries, as the check caps its workers: a
    // one-entry list starts no thread it has no work for.
    const int used =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), most));
    std::vector<std::thread> workers;
    std::vector<long> firsts(static_cast<std::size_t>(used), -1);
    for (int t = 1; t < used; ++t) {
        workers.emplace_back([&check, &firsts, t] { firsts[static_cast<std::size_t>(t)] = check.Run(); });
    }

    // ---- the list, in blocks: its digest, and each complete line's entry ----
    EVP_MD_CTX* listDigest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(listDigest, md5, nullptr);
    ListReader reader;
    std::size_t done = 0;
    std::size_t parsed = 0;  // the lines before this are handed on
    while (done < size) {
        const ssize_t got = ::read(list, text.get() + done, std::min(kListBlock, size - done));
        if (got <= 0) break;
        EVP_DigestUpdate(listDigest, text.get() + done, static_cast<std::size_t>(got));
        done += static_cast<std::size_t>(got);
        std::size_t end = done;
        while (end > parsed && text[end - 1] != '\n' && text[end - 1] != '\r') --end;
        if (done == size) end = done;
        reader.Lines(text.get(), parsed, end, &check);
        parsed = end;
        check.Wake();
    }
    ::close(list);
    check.End();
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_DigestFinal_ex(listDigest, digest, &length);
    EVP_MD_CTX_free(listDigest);

    firsts[0] = check.Run();
    for (std::thread& w : workers) w.join();
    ::close(root);
    EVP_MD_free(md5);
    char hex[33];
    for (int k = 0; k < 16; ++k) std::snprintf(hex + 2 * k, 3, "%02x", digest[k]);
    if (done != size || strcasecmp(hex, argv[2]) != 0) {
        std::fprintf(stderr, "the list's digest differs\n");
        return 3;
    }
    long first = -1;
    for (const long f : firsts) {
        if (f >= 0 && (first < 0 || check.Path(static_cast<std::size_t>(f)) <
                                        check.Path(static_cast<std::size_t>(first)))) {
            first = f;
        }
    }
    if (first < 0) {
        std::printf("intact\n");
    } else {
        const std::string_view path = check.Path(static_cast<std::size_t>(first));
        std::printf("%.*s\n", static_cast<int>(path.size()), path.data());
    }
    return 0;
}
