/*
 * Exposes the two embedded description images as byte spans and as vdr meta libraries, and looks
 * up the package metas in them by name. Each lookup runs once, on the first call, through a
 * function-local static whose initialisation C++11 makes thread-safe. Later calls return the
 * cached pointer.
 */
#include "qos/images.h"

// Made at build time by make_qos_images (qos/tables).
extern const unsigned char kdrm_qos_cs_image[];
extern const unsigned int kdrm_qos_cs_image_size;
extern const unsigned char kdrm_qos_ss_image[];
extern const unsigned int kdrm_qos_ss_image_size;

namespace qos {

ImageBytes QosCsImage() {
    return {kdrm_qos_cs_image, kdrm_qos_cs_image_size};
}
ImageBytes QosSsImage() {
    return {kdrm_qos_ss_image, kdrm_qos_ss_image_size};
}

const VdrMetaLib* QosCsLib() {
    return VdrAsMetaLib(kdrm_qos_cs_image);
}
const VdrMetaLib* QosSsLib() {
    return VdrAsMetaLib(kdrm_qos_ss_image);
}

const VdrMeta* QosCsPkgMeta() {
    static const VdrMeta* const meta = VdrGetMetaByName(QosCsLib(), "QOSCSPkg");
    return meta;
}
const VdrMeta* QosCsPkgHeadMeta() {
    static const VdrMeta* const meta = VdrGetMetaByName(QosCsLib(), "QOSCSPkgHead");
    return meta;
}
const VdrMeta* QosSsPkgMeta() {
    static const VdrMeta* const meta = VdrGetMetaByName(QosSsLib(), "QOSSSPkg");
    return meta;
}

}  // namespace qos
