/*
 * Fills a GUID with 16 bytes from getrandom, retrying short reads and EINTR. It then sets the
 * version-4 and variant bits. A null out gives E_POINTER; any other read failure gives E_FAIL.
 */
#include "plat/guid.h"

#include <errno.h>
#include <sys/random.h>

#include <cstring>

namespace plat {

std::int32_t CoCreateGuid(GUID* out) {
    if (out == nullptr) return E_POINTER;
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return E_FAIL;
        }
        got += static_cast<std::size_t>(n);
    }
    GUID guid;
    std::memcpy(&guid, bytes, sizeof guid);
    guid.Data3 = static_cast<std::uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);
    guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
    *out = guid;
    return S_OK;
}

}  // namespace plat
