// Writes the C++ source of the embedded image: make_auth_images <output.cc>.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "auth_tables.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cc>\n", argv[0]);
        return 2;
    }
    try {
        std::string source =
            "// Made by make_auth_images from account/tables/auth_tables.cc. Do not edit.\n";
        source += vdr::builder::ToCArray(vdr::builder::Build(account::tables::Ap()).image(),
                                         "kdrm_ap_image");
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
        std::fprintf(stderr, "make_auth_images: %s\n", e.what());
        return 1;
    }
    return 0;
}
