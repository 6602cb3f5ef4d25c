// MD5 of a whole file through OpenSSL's EVP interface: the factory module's MD5 component and
// the download engine's file checks read files the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

inline constexpr int kMd5DigestBytes = 16;

// digest[16] = MD5 of the regular file at the host path, read from start to end. False on any
// failure: no regular file (a FIFO or device planted under the name never blocks), a failed
// read, or *abandon (may be null; may be set from another thread) non-zero between two reads.
// *bytes, when not null, grows by every byte read.
bool Md5OfHostFile(const std::string& host, std::uint8_t* digest,
                   const std::atomic<std::int32_t>* abandon = nullptr,
                   std::int64_t* bytes = nullptr);
