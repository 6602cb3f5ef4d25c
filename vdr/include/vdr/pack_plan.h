// Pack plans: a record description compiled once, then used by every pack and unpack of
// that record type.
//
// VdrHton and VdrNtoh read the image's description member by member on every call. A plan
// reads it once: every meta the record reaches, with its members' offsets, units, counts,
// refer and selector fields and size fields decoded ahead, consecutive numbers merged into
// runs of byte-order operations, and arrays of records made only of numbers marked so that
// a whole array goes in one pass. Pack and unpack through a plan give exactly what VdrHton
// and VdrNtoh give on the same arguments: the same bytes, the same code, the same sizes
// reported, the same host bytes written, on success and on every failure.
//
// A plan points into the image it was compiled from (union members are chosen through the
// image, defaults are copied from it): it must not outlive the image, and the image must not
// change while the plan is in use. Compiling allocates; packing and unpacking do not.
// A plan is immutable once compiled: calls on different buffers may share one plan from
// several threads at once.
#pragma once

#include <cstdint>
#include <memory>

#include "vdr/metalib.h"
#include "vdr/pack.h"

namespace vdr {

class PackPlan {
public:
    // Compiles the plan of |meta|, a struct meta of an image that passed
    // VdrValidateMetaLib (or this program's own). A null or union meta gives a plan on which
    // every call answers kVdrErrBadArgument, as VdrHton does for it.
    explicit PackPlan(const VdrMeta* meta);
    ~PackPlan();
    PackPlan(const PackPlan&) = delete;
    PackPlan& operator=(const PackPlan&) = delete;

    // VdrHton(meta, net, host, cut_version), through the plan.
    int Hton(VdrData* net, VdrData* host, int32_t cut_version) const;
    // VdrNtoh(meta, host, net, cut_version), through the plan.
    int Ntoh(VdrData* host, VdrData* net, int32_t cut_version) const;

    // The meta it was compiled from.
    const VdrMeta* meta() const { return meta_; }

    struct Compiled;

private:
    const VdrMeta* meta_;
    std::unique_ptr<Compiled> compiled_;  // null for a null or union meta
};

// The plan of the meta Meta() gives, compiled at the first call (safe from several threads)
// and kept for the life of the process: for metas of images built into the program. It is
// never destroyed, so a thread still packing while the process exits never meets it gone.
template <const VdrMeta* (*Meta)()>
const PackPlan& ProgramPlan() {
    static const PackPlan* const plan = new PackPlan(Meta());
    return *plan;
}

}  // namespace vdr
