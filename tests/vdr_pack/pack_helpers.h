// Small helpers of the pack tests: pack or unpack a builder host record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pack_samples.h"
#include "vdr/pack.h"
#include "vdr/pack_plan.h"

namespace pack_test {

using pack_samples::HostRecord;
using pack_samples::Lib;

inline std::string Hex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}
inline std::string Hex(const std::vector<uint8_t>& bytes) {
    return Hex(bytes.data(), bytes.size());
}

struct Packed {
    int rc = 0;
    std::vector<uint8_t> bytes;  // the bytes written (net.size of them)
    uint32_t host_used = 0;
};

// Packs |record| by meta |meta| of |lib| into a buffer of |capacity| bytes.
// Every pack and unpack of these helpers also goes through a plan of the same meta, on
// copies of the same buffers: code, sizes and every byte of both buffers must agree.
struct PlanRun {
    int rc = 0;
    uint32_t net_size = 0;
    uint32_t host_size = 0;
    std::vector<uint8_t> net;
    std::vector<uint8_t> host;
};

inline PlanRun RunPlan(const VdrMeta* meta, bool pack, std::vector<uint8_t> net,
                       std::vector<uint8_t> host, int32_t cut) {
    const vdr::PackPlan plan(meta);
    VdrData n{net.data(), static_cast<uint32_t>(net.size())};
    VdrData h{host.data(), static_cast<uint32_t>(host.size())};
    PlanRun out;
    out.rc = pack ? plan.Hton(&n, &h, cut) : plan.Ntoh(&h, &n, cut);
    out.net_size = n.size;
    out.host_size = h.size;
    out.net = std::move(net);
    out.host = std::move(host);
    return out;
}

inline void ExpectPlanAgrees(const PlanRun& plan, int rc, uint32_t net_size, uint32_t host_size,
                             const std::vector<uint8_t>& net, const uint8_t* host,
                             size_t host_length) {
    EXPECT_EQ(plan.rc, rc) << "plan code";
    EXPECT_EQ(plan.net_size, net_size) << "plan network size";
    EXPECT_EQ(plan.host_size, host_size) << "plan host size";
    EXPECT_TRUE(plan.net == net) << "plan network bytes";
    EXPECT_TRUE(plan.host == std::vector<uint8_t>(host, host + host_length)) << "plan host bytes";
}

inline Packed Pack(const Lib& lib, const char* meta, HostRecord& record, int32_t cut = 0,
                   size_t capacity = 1 << 16) {
    std::vector<uint8_t> net(capacity);
    const PlanRun plan =
        RunPlan(lib.meta(meta), true, net,
                std::vector<uint8_t>(record.data(), record.data() + record.size()), cut);
    VdrData n{net.data(), static_cast<uint32_t>(net.size())};
    VdrData h{record.data(), static_cast<uint32_t>(record.size())};
    Packed out;
    out.rc = VdrHton(lib.meta(meta), &n, &h, cut);
    ExpectPlanAgrees(plan, out.rc, n.size, h.size, net, record.data(), record.size());
    net.resize(n.size);
    out.bytes = std::move(net);
    out.host_used = h.size;
    return out;
}

struct Unpacked {
    int rc = 0;
    uint32_t consumed = 0;
    uint32_t host_used = 0;
};

// Unpacks |bytes| (an exact-size copy, so overreads are caught) into |record|.
inline Unpacked Unpack(const Lib& lib, const char* meta, HostRecord& record,
                       const std::vector<uint8_t>& bytes, int32_t cut = 0) {
    std::vector<uint8_t> net(bytes);
    const PlanRun plan =
        RunPlan(lib.meta(meta), false, net,
                std::vector<uint8_t>(record.data(), record.data() + record.size()), cut);
    VdrData h{record.data(), static_cast<uint32_t>(record.size())};
    VdrData n{net.data(), static_cast<uint32_t>(net.size())};
    Unpacked out;
    out.rc = VdrNtoh(lib.meta(meta), &h, &n, cut);
    ExpectPlanAgrees(plan, out.rc, n.size, h.size, net, record.data(), record.size());
    out.consumed = n.size;
    out.host_used = h.size;
    return out;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace pack_test
