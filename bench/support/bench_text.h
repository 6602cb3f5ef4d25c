// Small helpers the benchmark programs share: digests as text, durations as seconds.
#pragma once

#include <chrono>
#include <string>

namespace kdrm_bench {

// A 16-byte MD5 digest as 32 lower-case hex digits (md5sum's form).
inline std::string HexOf(const unsigned char* digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

inline double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace kdrm_bench
