// Small helpers the benchmark programs share: digests as text, durations as seconds, the
// machine's load.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdio>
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

// The load averages over 1, 5 and 15 minutes ("load 7.12 6.40 5.98"): figures from a machine
// shared with other work mean little without them.
inline std::string LoadText() {
    double load[3] = {};
    if (getloadavg(load, 3) != 3) return "load unknown";
    char text[64];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

}  // namespace kdrm_bench
