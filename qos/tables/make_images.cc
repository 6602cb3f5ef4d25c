// Writes the C++ source of the embedded images: make_qos_images <output.cc>.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "qos_tables.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cc>\n", argv[0]);
        return 2;
    }
    try {
        std::string source =
            "// Made by make_qos_images from qos/tables/qos_tables.cc. Do not edit.\n";
        source += vdr::builder::ToCArray(vdr::builder::Build(qos::tables::QosCs()).image(),
                                         "kdrm_qos_cs_image");
        source += vdr::builder::ToCArray(vdr::builder::Build(qos::tables::QosSs()).image(),
                                         "kdrm_qos_ss_image");
        const std::string temp = std::string(argv[1]) + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << source;
            if (!out.flush()) {
                std::fprintf(stderr, "cannot write %s\n", temp.c_str());
                return 1;
            }
        }
        if (std::rename(temp.c_str(), argv[1]) != 0) {
            std::fprintf(stderr, "cannot rename %s\n", temp.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_qos_images: %s\n", e.what());
        return 1;
    }
    return 0;
}
