// The download reference's hashing: reads the names of files as they land (one a line on the
// standard input, as curl's --write-out gives them) and hashes each with OpenSSL on THREADS
// threads as it arrives (MD5 fetched once, a context and a read block per thread), then starts
// the file's writeback (sync_file_range), so that the closing flush of the file system finds
// little left to write, as a downloader that flushes at its end would do. Prints
// "<md5>  <name>" per file, as md5sum does, after the input ends; exits 1 when a file cannot
// be read.
//
//   dlengine_md5_arrivals THREADS
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = 64 << 10;

std::mutex g_mutex;
std::condition_variable g_arrived;
std::deque<std::string> g_names;
bool g_ended = false;

bool Next(std::string* name) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_arrived.wait(lock, [] { return !g_names.empty() || g_ended; });
    if (g_names.empty()) return false;
    *name = std::move(g_names.front());
    g_names.pop_front();
    return true;
}

// One thread's files; its lines, and false when a file could not be read.
bool Hash(const EVP_MD* md5, std::string* lines) {
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = true;
    for (std::string name; Next(&name);) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ok = false;
            continue;
        }
        EVP_DigestInit_ex(context, md5, nullptr);
        ssize_t got = 0;
        while ((got = ::read(fd, block.get(), kBlock)) > 0) {
            EVP_DigestUpdate(context, block.get(), static_cast<std::size_t>(got));
        }
        // Only a start: the caller's flush of the file system is what waits for the disk.
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
        ok = ok && got == 0;
        unsigned char digest[16];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        char hex[33];
        for (int k = 0; k < 16; ++k) std::snprintf(hex + 2 * k, 3, "%02x", digest[k]);
        *lines += hex;
        *lines += "  ";
        *lines += name;
        *lines += '\n';
    }
    EVP_MD_CTX_free(context);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc == 2 ? std::atoi(argv[1]) : 0;
    if (threads < 1) {
        std::fprintf(stderr, "usage: %s THREADS\n", argv[0]);
        return 2;
    }
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    std::vector<std::string> lines(static_cast<std::size_t>(threads));
    std::vector<char> ok(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] { ok[static_cast<std::size_t>(t)] = Hash(md5, &lines[static_cast<std::size_t>(t)]); });
    }
    for (std::string name; std::getline(std::cin, name);) {
        if (name.empty()) continue;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_names.push_back(std::move(name));
        }
        g_arrived.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_ended = true;
    }
    g_arrived.notify_all();
    bool all = true;
    for (int t = 0; t < threads; ++t) {
        workers[static_cast<std::size_t>(t)].join();
        all = all && ok[static_cast<std::size_t>(t)];
        std::fwrite(lines[static_cast<std::size_t>(t)].data(), 1, lines[static_cast<std::size_t>(t)].size(), stdout);
    }
    EVP_MD_free(md5);
    return all ? 0 : 1;
}
