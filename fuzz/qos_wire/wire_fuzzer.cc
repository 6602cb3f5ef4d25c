// Fuzzes the decoding of quality-of-service datagrams. Input: one byte choosing the
// protocol (even: client/connd, odd: connd/server), then the datagram.
//
// Besides memory safety: a datagram that decodes packs again at the version it was
// read at; those bytes decode at that version and pack to the same bytes, and the
// package read from them comes through another round unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qos/wire.h"

namespace {

[[noreturn]] void Fail(const char* what, int rc) {
    std::fprintf(stderr, "qos_wire: %s (%#x)\n", what, static_cast<unsigned>(rc));
    std::abort();
}

// The per-message decoders must agree with the whole-package one.
void DecodeByCmd(const std::vector<uint8_t>& d, uint16_t cmd) {
    const uint8_t* p = d.data();
    const auto n = static_cast<uint32_t>(d.size());
    QOSCSPkgHead head;
    int rc = 0;
    switch (cmd) {
        case QOS_SPDTST_REQ: {
            QOSSpdTstReq body;
            rc = qos::DecodeSpdTstReq(p, n, &head, &body);
            break;
        }
        case QOS_SPDTST_RES: {
            QOSSpdTstRes body;
            rc = qos::DecodeSpdTstRes(p, n, &head, &body);
            break;
        }
        case QOS_GET_REQ: {
            QOSGetReq body;
            rc = qos::DecodeGetReq(p, n, &head, &body);
            break;
        }
        case QOS_GET_RES: {
            auto body = std::make_unique<QOSGetRes>();
            rc = qos::DecodeGetRes(p, n, &head, body.get());
            break;
        }
        case QOS_REP: {
            auto body = std::make_unique<QOSRep>();
            rc = qos::DecodeRep(p, n, &head, body.get());
            break;
        }
        default: {
            QOSGetReq body;
            if (qos::DecodeGetReq(p, n, &head, &body) != qos::kQosErrUnexpectedCmd) {
                Fail("a command naming no body decoded as a request", 0);
            }
            return;
        }
    }
    if (rc != 0) Fail("message decoder refused a decoded package", rc);
}

template <typename Pkg>
void ClearLengths(Pkg& pkg) {
    pkg.Head.HeadLen = 0;
    pkg.Head.BodyLen = 0;
}

template <typename Pkg, typename Unpack, typename PackFn>
void Check(const std::vector<uint8_t>& datagram, Unpack unpack, PackFn pack) {
    auto first = std::make_unique<Pkg>();
    int32_t version = 0;
    if (unpack(datagram.data(), static_cast<uint32_t>(datagram.size()), first.get(), &version) !=
        0) {
        return;
    }
    std::vector<uint8_t> packed(1 << 17);
    uint32_t length = 0;
    int rc = pack(*first, packed.data(), static_cast<uint32_t>(packed.size()), &length, version);
    if (rc != 0) return;  // e.g. a body longer than its 16-bit length field can say
    packed.resize(length);

    auto second = std::make_unique<Pkg>();
    int32_t again = 0;
    rc = unpack(packed.data(), length, second.get(), &again);
    if (rc != 0) Fail("packed bytes do not decode", rc);
    if (again != version) Fail("packed bytes decode at another version", again);
    std::vector<uint8_t> repacked(packed.size() + 16);
    uint32_t relength = 0;
    rc = pack(*second, repacked.data(), static_cast<uint32_t>(repacked.size()), &relength, version);
    if (rc != 0 || relength != length || std::memcmp(repacked.data(), packed.data(), length) != 0) {
        Fail("packing is not stable", rc);
    }
    // Packed bytes are canonical (a received text may hide bytes behind an inner NUL,
    // which pack drops): from here on the package must not change at all.
    auto third = std::make_unique<Pkg>();
    rc = unpack(repacked.data(), relength, third.get(), &again);
    if (rc != 0) Fail("repacked bytes do not decode", rc);
    ClearLengths(*second);
    ClearLengths(*third);
    if (std::memcmp(second.get(), third.get(), sizeof(Pkg)) != 0) {
        Fail("package changed through pack and decode", 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::vector<uint8_t> datagram(data + 1, data + size);  // exact size: overreads show
    if (data[0] % 2 == 0) {
        Check<QOSCSPkg>(datagram, qos::UnpackCs, qos::PackCs);
        auto pkg = std::make_unique<QOSCSPkg>();
        if (qos::UnpackCs(datagram.data(), static_cast<uint32_t>(datagram.size()), pkg.get()) ==
            0) {
            DecodeByCmd(datagram, pkg->Head.Cmd);
        }
    } else {
        Check<QOSSSPkg>(datagram, qos::UnpackSs, qos::PackSs);
    }
    return 0;
}
