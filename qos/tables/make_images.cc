// Writes the C++ source of the embedded images: make_qos_images <output.cc>.
#include "qos_tables.h"
#include "vdr/builder/embed.h"

int main(int argc, char** argv) {
    return vdr::builder::WriteEmbeddedImages(
        argc, argv, "qos/tables/qos_tables.cc",
        {{qos::tables::QosCs, "kdrm_qos_cs_image"}, {qos::tables::QosSs, "kdrm_qos_ss_image"}});
}
