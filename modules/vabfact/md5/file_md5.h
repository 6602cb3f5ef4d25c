// MD5 of a whole file through OpenSSL's EVP interface: the factory module's MD5 component and
// the download engine's file checks read files the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr int kMd5DigestBytes = 16;

// digest[16] = MD5 of the regular file at the host path, read from start to end. False on any
// failure: no regular file (a FIFO or device planted under the name never blocks), a failed
// read, or *abandon (may be null; may be set from another thread) non-zero between two reads.
// *bytes, when not null, grows by every byte read.
bool Md5OfHostFile(const std::string& host, std::uint8_t* digest,
                   const std::atomic<std::int32_t>* abandon = nullptr,
                   std::int64_t* bytes = nullptr);

// Reads the next bytes into buffer (at most capacity): the count, 0 at the end, -1 on failure.
using Md5Reader = std::function<std::int64_t(unsigned char* buffer, std::uint32_t capacity)>;

// digest[16] = MD5 of everything `read` gives until its end. False on a failed read, or when
// *abandon (may be null) turns non-zero between two reads. *bytes, when not null, grows by
// every byte read.
bool Md5OfReads(const Md5Reader& read, std::uint8_t* digest,
                const std::atomic<std::int32_t>* abandon = nullptr,
                std::int64_t* bytes = nullptr);
