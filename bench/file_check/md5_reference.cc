// The file check's reference: the least program that does a first check's work with OpenSSL.
// It reads the check list whole, checks the list's own MD5, takes the quoted path and the
// digest of each line of the "[KDRM_CheckList]" section, and hashes the listed files below
// ROOT with THREADS threads (a shared index, MD5 fetched once, one context and a 1 MiB block
// per thread; each file opened, read to its end and closed), comparing each digest. It prints
// the first broken path in ascending byte order of the listed paths, or "intact".
//
//   file_check_md5_reference LIST LIST_MD5 ROOT THREADS [--hash-time [--cold PATHS [--drop]]]
//
// --hash-time also prints "hash <seconds>", the time of the hashing alone (after the list is
// read); --cold first drops the listed files from the page cache (each file's pages, or with
// --drop as root every cache of the machine), untimed.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cold_cache.h"

namespace {

struct Entry {
    std::string listed;  // as the list writes it
    std::string path;    // ROOT/listed with "/"
    unsigned char md5[16];
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s LIST LIST_MD5 ROOT THREADS [--hash-time [--cold PATHS [--drop]]]\n",
                     argv[0]);
        return 2;
    }
    const int threads = std::atoi(argv[4]);
    if (threads < 1) return 2;
    bool hashTime = false;
    const char* coldPaths = nullptr;
    bool drop = false;
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hash-time") == 0) hashTime = true;
        if (std::strcmp(argv[i], "--cold") == 0 && i + 1 < argc) coldPaths = argv[++i];
        if (std::strcmp(argv[i], "--drop") == 0) drop = true;
    }
    const std::string root = argv[3];

    // ---- the list, read whole, and its own digest ----
    std::string text;
    {
        const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) return 3;
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got <= 0) return 3;
            done += static_cast<std::size_t>(got);
        }
        ::close(fd);
    }
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    {
        unsigned char digest[16];
        unsigned int length = 0;
        EVP_Digest(text.data(), text.size(), digest, &length, md5, nullptr);
        char hex[33];
        for (int k = 0; k < 16; ++k) std::snprintf(hex + 2 * k, 3, "%02x", digest[k]);
        if (strcasecmp(hex, argv[2]) != 0) {
            std::fprintf(stderr, "the list's digest differs\n");
            return 3;
        }
    }

    // ---- the section's entries ----
    std::vector<Entry> entries;
    bool inSection = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::size_t b = at;
        std::size_t e = end;
        while (b < e && text[b] == ' ') ++b;
        while (e > b && text[e - 1] == ' ') --e;
        at = end + 1;
        if (b == e) continue;
        if (!inSection) {
            inSection = strncasecmp(text.data() + b, "[KDRM_CheckList]", e - b) == 0 && e - b == 16;
            continue;
        }
        if (text[b] == '[') break;
        if (text[b] != '"') continue;
        const std::size_t close = text.find('"', b + 1);
        if (close == std::string::npos || close >= e) continue;
        std::size_t d = close + 1;
        while (d < e && text[d] == ' ') ++d;
        if (e - d < 32) continue;
        Entry entry;
        bool ok = true;
        for (int k = 0; k < 16 && ok; ++k) {
            const int high = HexValue(text[d + 2 * k]);
            const int low = HexValue(text[d + 2 * k + 1]);
            ok = high >= 0 && low >= 0;
            entry.md5[k] = static_cast<unsigned char>(high * 16 + low);
        }
        if (!ok) continue;
        entry.listed.assign(text, b + 1, close - b - 1);
        entry.path = root + '/' + entry.listed;
        for (char& c : entry.path) {
            if (c == '\\') c = '/';
        }
        entries.push_back(std::move(entry));
    }

    if (coldPaths != nullptr) file_check_bench::DropFromCache(coldPaths, drop);
    const auto start = std::chrono::steady_clock::now();

    // ---- the hashes ----
    std::atomic<std::size_t> next{0};
    std::vector<char> broken(entries.size(), 0);
    auto run = [&] {
        constexpr std::size_t kBlock = 1u << 20;
        std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        for (std::size_t i; (i = next.fetch_add(1)) < entries.size();) {
            unsigned char digest[16] = {};
            const int fd = ::open(entries[i].path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                EVP_DigestInit_ex(context, md5, nullptr);
                for (ssize_t got; (got = ::read(fd, block.get(), kBlock)) > 0;) {
                    EVP_DigestUpdate(context, block.get(), static_cast<std::size_t>(got));
                }
                ::close(fd);
                unsigned int length = 0;
                EVP_DigestFinal_ex(context, digest, &length);
            }
            broken[i] = std::memcmp(digest, entries[i].md5, 16) != 0;
        }
        EVP_MD_CTX_free(context);
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back(run);
    run();
    for (std::thread& w : workers) w.join();
    const std::string* first = nullptr;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (broken[i] && (first == nullptr || entries[i].listed < *first)) first = &entries[i].listed;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EVP_MD_free(md5);
    std::printf("%s\n", first != nullptr ? first->c_str() : "intact");
    if (hashTime) std::printf("hash %.6f\n", seconds);
    return 0;
}
