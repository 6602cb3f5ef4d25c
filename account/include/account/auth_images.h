// The embedded metadata image of the authentication protocol ("ap").
//
// Constant data made at build time from account/tables by the image builder,
// which validates the image it makes. Read in place; safe on any thread.
#pragma once

#include <cstddef>

#include "vdr/metalib.h"

namespace account {

struct ApImageBytes {
    const unsigned char* data;
    size_t size;
};

ApImageBytes ApImage();
const VdrMetaLib* ApLib();

// Metas found once by name; null only if the image were damaged.
const VdrMeta* ApPkgMeta();        // "APPkg"
const VdrMeta* ApAuthInfoMeta();   // "APAuthInfo"
const VdrMeta* ApEncMsgMeta();     // "APEncMsg"
const VdrMeta* ApSvrPkgMeta();     // "APSvrPkg"
const VdrMeta* ApClientMsgMeta();  // "APClientMsg"

}  // namespace account
