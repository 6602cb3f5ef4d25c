/*
 * Exposes the description image built into the program, and the descriptions of five records
 * looked up in it by name. Each lookup runs once, on first use, and is kept for later calls.
 */
#include "account/auth_images.h"

// Made at build time by make_auth_images (account/tables).
extern const unsigned char kdrm_ap_image[];
extern const unsigned int kdrm_ap_image_size;

namespace account {
namespace {

const VdrMeta* Find(const char* name) {
    return VdrGetMetaByName(ApLib(), name);
}

}  // namespace

ApImageBytes ApImage() {
    return {kdrm_ap_image, kdrm_ap_image_size};
}
const VdrMetaLib* ApLib() {
    return VdrAsMetaLib(kdrm_ap_image);
}

const VdrMeta* ApPkgMeta() {
    // The function-local static runs Find on the first call only, and C++ makes that
    // initialization happen once even when calls overlap. A null result would be kept as well.
    static const VdrMeta* const meta = Find("APPkg");
    return meta;
}
const VdrMeta* ApAuthInfoMeta() {
    static const VdrMeta* const meta = Find("APAuthInfo");
    return meta;
}
const VdrMeta* ApEncMsgMeta() {
    static const VdrMeta* const meta = Find("APEncMsg");
    return meta;
}
const VdrMeta* ApSvrPkgMeta() {
    static const VdrMeta* const meta = Find("APSvrPkg");
    return meta;
}
const VdrMeta* ApClientMsgMeta() {
    static const VdrMeta* const meta = Find("APClientMsg");
    return meta;
}

}  // namespace account
