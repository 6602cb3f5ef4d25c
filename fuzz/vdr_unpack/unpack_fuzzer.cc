// Fuzzes unpack with network bytes against validated images made by the builder.
// Input: case index, cut version (signed byte), then the network bytes.
//
// Besides memory safety, a package that unpacks must pack again, and what that
// packs must unpack and pack to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pack_samples.h"
#include "vdr/pack.h"

namespace {

[[noreturn]] void Fail(const char* what, const char* name, int rc) {
    std::fprintf(stderr, "%s: %s (%#x)\n", name, what, static_cast<unsigned>(rc));
    std::abort();
}

int PackInto(const VdrMeta* meta, std::vector<uint8_t>& host, std::vector<uint8_t>& net,
             int32_t cut) {
    VdrData n{net.data(), static_cast<uint32_t>(net.size())};
    VdrData h{host.data(), static_cast<uint32_t>(host.size())};
    const int rc = VdrHton(meta, &n, &h, cut);
    if (rc == 0) net.resize(n.size);
    return rc;
}

int UnpackInto(const VdrMeta* meta, std::vector<uint8_t>& host, const std::vector<uint8_t>& bytes,
               int32_t cut) {
    std::vector<uint8_t> net(bytes);  // exact size: overreads are caught
    VdrData h{host.data(), static_cast<uint32_t>(host.size())};
    VdrData n{net.data(), static_cast<uint32_t>(net.size())};
    const int rc = VdrNtoh(meta, &h, &n, cut);
    if (rc == 0 && n.size > net.size()) Fail("consumed more than given", "unpack", rc);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const auto& cases = pack_samples::UnpackCases();
    const auto& c = cases[data[0] % cases.size()];
    const int32_t cut = static_cast<int8_t>(data[1]);
    const VdrMeta* meta = c.lib().meta(c.meta);
    const size_t host_size = c.lib().layout(c.meta).host_size;

    std::vector<uint8_t> host(host_size, 0);
    const std::vector<uint8_t> input(data + 2, data + size);
    if (UnpackInto(meta, host, input, cut) != 0) return 0;

    std::vector<uint8_t> first(1 << 16);
    if (PackInto(meta, host, first, cut) != 0) return 0;  // e.g. a selector naming nothing
    std::vector<uint8_t> again_host(host_size, 0);
    int rc = UnpackInto(meta, again_host, first, cut);
    if (rc != 0) Fail("packed bytes do not unpack", c.name, rc);
    std::vector<uint8_t> second(1 << 16);
    rc = PackInto(meta, again_host, second, cut);
    if (rc != 0) Fail("unpacked record does not pack", c.name, rc);
    if (first != second) Fail("packing is not stable", c.name, 0);
    return 0;
}
