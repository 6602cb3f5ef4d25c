// The embedded metadata images of the quality-of-service protocol.
//
// "qos_cs" (client <-> connd) and "qos_ss" (connd <-> QoS server) are constant
// data made at build time from the tables in qos/tables by the image builder,
// which validates every image it makes. They are read in place; every accessor
// may be called from any thread.
#pragma once

#include <cstddef>

#include "vdr/metalib.h"

namespace qos {

struct ImageBytes {
    const unsigned char* data;
    size_t size;
};

ImageBytes QosCsImage();
ImageBytes QosSsImage();

const VdrMetaLib* QosCsLib();
const VdrMetaLib* QosSsLib();

// Metas of the packages and their heads, found once by name.
const VdrMeta* QosCsPkgMeta();      // "QOSCSPkg"
const VdrMeta* QosCsPkgHeadMeta();  // "QOSCSPkgHead"
const VdrMeta* QosSsPkgMeta();      // "QOSSSPkg"

}  // namespace qos
