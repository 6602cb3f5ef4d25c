// The file check's reference: a minimal parallel MD5 of listed files with OpenSSL, nothing
// else. Threads take the files in list order from a shared index; each file is opened, read in
// 1 MiB blocks into MD5 and closed. Prints the digests' XOR, so that no work can be skipped.
//
//   file_check_md5_reference LIST THREADS
//
// LIST holds one host path per line.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIST THREADS\n", argv[0]);
        return 2;
    }
    std::vector<std::string> paths;
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);) paths.push_back(line);
    const int threads = std::atoi(argv[2]);
    if (threads < 1) return 2;

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::array<unsigned char, 16>> folded(static_cast<std::size_t>(threads));
    auto run = [&](int t) {
        constexpr std::size_t kBlock = 1u << 20;
        std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
            const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                failed = true;
                continue;
            }
            EVP_DigestInit_ex(md, EVP_md5(), nullptr);
            for (ssize_t got; (got = ::read(fd, block.get(), kBlock)) > 0;) {
                EVP_DigestUpdate(md, block.get(), static_cast<std::size_t>(got));
            }
            ::close(fd);
            unsigned char digest[16];
            unsigned int length = 0;
            EVP_DigestFinal_ex(md, digest, &length);
            for (int k = 0; k < 16; ++k) folded[static_cast<std::size_t>(t)][k] ^= digest[k];
        }
        EVP_MD_CTX_free(md);
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back(run, t);
    run(0);
    for (std::thread& w : workers) w.join();
    unsigned char all[16] = {};
    for (const auto& part : folded) {
        for (int k = 0; k < 16; ++k) all[k] ^= part[k];
    }
    for (unsigned char byte : all) std::printf("%02x", byte);
    std::printf("\n");
    return failed ? 1 : 0;
}
