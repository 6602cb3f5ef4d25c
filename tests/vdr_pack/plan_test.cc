// Pack plans against the image walk: over every sample record, at several cut versions, with
// every network capacity, every host length, and host and network bytes damaged one at a
// time, a plan must give what VdrHton and VdrNtoh give: the code, both sizes, and every byte
// of both buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pack_helpers.h"
#include "vdr/pack.h"
#include "vdr/pack_plan.h"

namespace {

using pack_samples::UnpackCase;

struct Outcome {
    int rc = 0;
    uint32_t net_size = 0;
    uint32_t host_size = 0;
    std::vector<uint8_t> net;
    std::vector<uint8_t> host;
};

// Runs pack (or unpack) once through the image walk and once through |plan|, each on its own
// copy of the buffers, and compares everything. Returns the walk's outcome.
Outcome Both(const VdrMeta* meta, const vdr::PackPlan& plan, bool pack, std::vector<uint8_t> net,
             std::vector<uint8_t> host, int32_t cut, const std::string& what) {
    Outcome walk{0, 0, 0, net, host};
    Outcome planned{0, 0, 0, std::move(net), std::move(host)};
    auto run = [&](Outcome& o, bool with_plan) {
        VdrData n{o.net.empty() ? nullptr : o.net.data(), static_cast<uint32_t>(o.net.size())};
        VdrData h{o.host.empty() ? nullptr : o.host.data(), static_cast<uint32_t>(o.host.size())};
        if (pack) {
            o.rc = with_plan ? plan.Hton(&n, &h, cut) : VdrHton(meta, &n, &h, cut);
        } else {
            o.rc = with_plan ? plan.Ntoh(&h, &n, cut) : VdrNtoh(meta, &h, &n, cut);
        }
        o.net_size = n.size;
        o.host_size = h.size;
    };
    run(walk, false);
    run(planned, true);
    EXPECT_EQ(planned.rc, walk.rc) << what;
    EXPECT_EQ(planned.net_size, walk.net_size) << what;
    EXPECT_EQ(planned.host_size, walk.host_size) << what;
    EXPECT_TRUE(planned.net == walk.net) << what << ": network bytes differ";
    EXPECT_TRUE(planned.host == walk.host) << what << ": host bytes differ";
    return walk;
}

// Positions to damage in a buffer of |size| bytes: all of them in small buffers, a spread in
// large ones (the large host records are mostly room no member uses).
std::vector<size_t> Positions(size_t size, size_t limit) {
    std::vector<size_t> at;
    const size_t step = size <= 2048 ? 1 : size / 2048 + 1;
    for (size_t i = 0; i < std::min(size, limit); i += step) at.push_back(i);
    return at;
}

class PlanMatchesWalk : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(PlanMatchesWalk, PackAndUnpackAgreeOnGoodAndDamagedInput) {
    const UnpackCase& c = GetParam();
    const VdrMeta* meta = c.lib().meta(c.meta);
    const vdr::PackPlan plan(meta);
    ASSERT_EQ(plan.meta(), meta);
    pack_samples::HostRecord record(c.lib(), c.meta);
    c.fill(record);
    const std::vector<uint8_t> host(record.data(), record.data() + record.size());

    for (const int32_t cut : {0, -1, 1, 2, 3, 9, 10, 11, 12}) {
        const std::string tag = std::string(c.name) + " cut " + std::to_string(cut);
        const Outcome full = Both(meta, plan, true, std::vector<uint8_t>(1 << 16), host, cut,
                                  tag + " pack");
        if (HasFailure()) return;
        if (full.rc != 0) continue;  // a cut this record does not allow: compared, nothing more
        const std::vector<uint8_t> bytes(full.net.begin(), full.net.begin() + full.net_size);
        const bool sweep = cut == 0;

        // Every network capacity up to the whole, and one more.
        for (size_t capacity = 0; capacity <= bytes.size() + 1; ++capacity) {
            Both(meta, plan, true, std::vector<uint8_t>(capacity, 0xEE), host, cut,
                 tag + " pack capacity " + std::to_string(capacity));
            if (HasFailure()) return;
        }
        // Host lengths cut short.
        for (size_t length : Positions(sweep ? host.size() : std::min<size_t>(host.size(), 64),
                                       host.size())) {
            Both(meta, plan, true, std::vector<uint8_t>(bytes.size() + 8),
                 std::vector<uint8_t>(host.begin(), host.begin() + length), cut,
                 tag + " pack host length " + std::to_string(length));
            if (HasFailure()) return;
        }
        // Host bytes damaged: counts, selectors, strings without their end.
        for (const size_t at : Positions(host.size(), sweep ? host.size() : 512)) {
            for (const uint8_t value : {0xFF, 0x80, 0x21}) {
                std::vector<uint8_t> damaged = host;
                damaged[at] = value;
                Both(meta, plan, true, std::vector<uint8_t>(bytes.size() + 64), damaged, cut,
                     tag + " pack host byte " + std::to_string(at) + "=" + std::to_string(value));
                if (HasFailure()) return;
            }
        }

        const std::vector<uint8_t> empty(host.size(), 0);
        const Outcome back = Both(meta, plan, false, bytes, empty, cut, tag + " unpack");
        EXPECT_EQ(back.rc, 0) << tag;
        // Every prefix of the data.
        for (size_t length = 0; length < bytes.size(); ++length) {
            Both(meta, plan, false, std::vector<uint8_t>(bytes.begin(), bytes.begin() + length),
                 empty, cut, tag + " unpack prefix " + std::to_string(length));
            if (HasFailure()) return;
        }
        // Every byte of the data damaged: lengths, counts, versions, selectors, terminators.
        for (size_t at = 0; at < bytes.size(); ++at) {
            for (const int delta : {1, -1, 0x80}) {
                std::vector<uint8_t> damaged = bytes;
                damaged[at] = static_cast<uint8_t>(damaged[at] + delta);
                Both(meta, plan, false, damaged, empty, cut,
                     tag + " unpack byte " + std::to_string(at) + "+" + std::to_string(delta));
                if (HasFailure()) return;
            }
        }
        // Host room cut short.
        for (size_t length : Positions(sweep ? host.size() : std::min<size_t>(host.size(), 64),
                                       host.size())) {
            Both(meta, plan, false, bytes, std::vector<uint8_t>(length, 0), cut,
                 tag + " unpack host length " + std::to_string(length));
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SampleRecords, PlanMatchesWalk,
                         ::testing::ValuesIn(pack_samples::UnpackCases()),
                         [](const ::testing::TestParamInfo<UnpackCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(PackPlan, RefusesWhatVdrHtonRefuses) {
    const auto& lib = pack_samples::KindsLib();
    std::vector<uint8_t> net(64);
    std::vector<uint8_t> host(lib.layout("Pkg").host_size);
    VdrData n{net.data(), static_cast<uint32_t>(net.size())};
    VdrData h{host.data(), static_cast<uint32_t>(host.size())};

    const vdr::PackPlan none(nullptr);
    EXPECT_EQ(none.Hton(&n, &h, 0), kVdrErrBadArgument);
    EXPECT_EQ(none.Ntoh(&h, &n, 0), kVdrErrBadArgument);
    const vdr::PackPlan union_plan(lib.meta("Choice"));
    EXPECT_EQ(union_plan.Hton(&n, &h, 0), VdrHton(lib.meta("Choice"), &n, &h, 0));
    EXPECT_EQ(union_plan.Hton(&n, &h, 0), kVdrErrBadArgument);

    const vdr::PackPlan plan(lib.meta("Pkg"));
    EXPECT_EQ(plan.Hton(nullptr, &h, 0), kVdrErrBadArgument);
    EXPECT_EQ(plan.Ntoh(&h, nullptr, 0), kVdrErrBadArgument);
    VdrData zero{net.data(), 0};
    EXPECT_EQ(plan.Hton(&zero, &h, 0), kVdrErrBadArgument);
    VdrData no_data{nullptr, 8};
    EXPECT_EQ(plan.Ntoh(&no_data, &n, 0), kVdrErrBadArgument);
}

// One plan serves every call: packing twice through it gives the same bytes, and its meta's
// records nest (the deep sample) as far as the walk allows.
TEST(PackPlan, IsReusedAcrossCallsAndKeepsTheDepthLimit) {
    const auto& lib = pack_samples::QosLib();
    const vdr::PackPlan plan(lib.meta("QOSCSPkg"));
    pack_samples::HostRecord record(lib, "QOSCSPkg");
    pack_samples::FillQosGetRes(record);
    std::vector<uint8_t> first(4096);
    std::vector<uint8_t> second(4096);
    VdrData n1{first.data(), 4096};
    VdrData h1{record.data(), static_cast<uint32_t>(record.size())};
    ASSERT_EQ(plan.Hton(&n1, &h1, 0), 0);
    VdrData n2{second.data(), 4096};
    VdrData h2{record.data(), static_cast<uint32_t>(record.size())};
    ASSERT_EQ(plan.Hton(&n2, &h2, 0), 0);
    EXPECT_EQ(n1.size, n2.size);
    EXPECT_EQ(first, second);

    const auto& deep = vdr::builder::Build(vdr::builder::samples::DeepNesting(40));
    const VdrMeta* top = deep.meta("Level0");
    const vdr::PackPlan deep_plan(top);
    std::vector<uint8_t> host(deep.layout("Level0").host_size);
    std::vector<uint8_t> net(4096);
    VdrData n{net.data(), 4096};
    VdrData h{host.data(), static_cast<uint32_t>(host.size())};
    const int walked = VdrHton(top, &n, &h, 0);
    VdrData pn{net.data(), 4096};
    VdrData ph{host.data(), static_cast<uint32_t>(host.size())};
    EXPECT_EQ(deep_plan.Hton(&pn, &ph, 0), walked);
    EXPECT_EQ(walked, kVdrErrTooDeep);
}

}  // namespace
