// Writes the C++ source of the embedded image: make_auth_images <output.cc>.
#include "auth_tables.h"
#include "vdr/builder/embed.h"

int main(int argc, char** argv) {
    return vdr::builder::WriteEmbeddedImages(argc, argv, "account/tables/auth_tables.cc",
                                             {{account::tables::Ap, "kdrm_ap_image"}});
}
