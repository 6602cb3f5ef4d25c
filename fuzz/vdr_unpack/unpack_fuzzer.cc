// Fuzzes unpack with network bytes against validated images made by the builder.
// Input: case index, cut version (signed byte), then the network bytes.
//
// Besides memory safety, a package that unpacks must pack again, and what that
// packs must unpack and pack to the very same bytes. Every pack and unpack is also done
// through a pack plan of the same meta, which must give the same code, sizes and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pack_samples.h"
#include "vdr/pack.h"
#include "vdr/pack_plan.h"

namespace {

[[noreturn]] void Fail(const char* what, const char* name, int rc) {
    std::fprintf(stderr, "%s: %s (%#x)\n", name, what, static_cast<unsigned>(rc));
    std::abort();
}

// The plan of each case's meta, compiled on first use.
const vdr::PackPlan& PlanOf(size_t index, const VdrMeta* meta) {
    static std::vector<std::unique_ptr<vdr::PackPlan>> plans(pack_samples::UnpackCases().size());
    if (!plans[index]) plans[index] = std::make_unique<vdr::PackPlan>(meta);
    return *plans[index];
}

void ExpectSame(const char* what, int rc, int plan_rc, const VdrData& a, const VdrData& plan_a,
                const VdrData& b, const VdrData& plan_b, const std::vector<uint8_t>& x,
                const std::vector<uint8_t>& plan_x, const std::vector<uint8_t>& y,
                const std::vector<uint8_t>& plan_y) {
    if (rc != plan_rc || a.size != plan_a.size || b.size != plan_b.size || x != plan_x ||
        y != plan_y) {
        Fail("the plan differs from the walk", what, plan_rc);
    }
}

int PackInto(const VdrMeta* meta, const vdr::PackPlan& plan, std::vector<uint8_t>& host,
             std::vector<uint8_t>& net, int32_t cut) {
    std::vector<uint8_t> plan_host(host);
    std::vector<uint8_t> plan_net(net);
    VdrData n{net.data(), static_cast<uint32_t>(net.size())};
    VdrData h{host.data(), static_cast<uint32_t>(host.size())};
    const int rc = VdrHton(meta, &n, &h, cut);
    VdrData pn{plan_net.data(), static_cast<uint32_t>(plan_net.size())};
    VdrData ph{plan_host.data(), static_cast<uint32_t>(plan_host.size())};
    const int plan_rc = plan.Hton(&pn, &ph, cut);
    ExpectSame("pack", rc, plan_rc, n, pn, h, ph, net, plan_net, host, plan_host);
    if (rc == 0) net.resize(n.size);
    return rc;
}

int UnpackInto(const VdrMeta* meta, const vdr::PackPlan& plan, std::vector<uint8_t>& host,
               const std::vector<uint8_t>& bytes, int32_t cut) {
    std::vector<uint8_t> net(bytes);  // exact size: overreads are caught
    std::vector<uint8_t> plan_net(bytes);
    std::vector<uint8_t> plan_host(host);
    VdrData h{host.data(), static_cast<uint32_t>(host.size())};
    VdrData n{net.data(), static_cast<uint32_t>(net.size())};
    const int rc = VdrNtoh(meta, &h, &n, cut);
    if (rc == 0 && n.size > net.size()) Fail("consumed more than given", "unpack", rc);
    VdrData ph{plan_host.data(), static_cast<uint32_t>(plan_host.size())};
    VdrData pn{plan_net.data(), static_cast<uint32_t>(plan_net.size())};
    const int plan_rc = plan.Ntoh(&ph, &pn, cut);
    ExpectSame("unpack", rc, plan_rc, h, ph, n, pn, host, plan_host, net, plan_net);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const auto& cases = pack_samples::UnpackCases();
    const size_t index = data[0] % cases.size();
    const auto& c = cases[index];
    const int32_t cut = static_cast<int8_t>(data[1]);
    const VdrMeta* meta = c.lib().meta(c.meta);
    const size_t host_size = c.lib().layout(c.meta).host_size;
    const vdr::PackPlan& plan = PlanOf(index, meta);

    std::vector<uint8_t> host(host_size, 0);
    const std::vector<uint8_t> input(data + 2, data + size);
    if (UnpackInto(meta, plan, host, input, cut) != 0) return 0;

    std::vector<uint8_t> first(1 << 16);
    if (PackInto(meta, plan, host, first, cut) != 0) return 0;  // e.g. a selector naming nothing
    std::vector<uint8_t> again_host(host_size, 0);
    int rc = UnpackInto(meta, plan, again_host, first, cut);
    if (rc != 0) Fail("packed bytes do not unpack", c.name, rc);
    std::vector<uint8_t> second(1 << 16);
    rc = PackInto(meta, plan, again_host, second, cut);
    if (rc != 0) Fail("unpacked record does not pack", c.name, rc);
    if (first != second) Fail("packing is not stable", c.name, 0);
    return 0;
}
