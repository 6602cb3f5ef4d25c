#include "vdr/builder/embed.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

namespace vdr::builder {

int WriteEmbeddedImages(int argc, char** argv, const std::string& origin,
                        const std::vector<EmbeddedImage>& images) {
    std::string program = argc > 0 ? argv[0] : "make_images";
    program = program.substr(program.find_last_of('/') + 1);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cc>\n", program.c_str());
        return 2;
    }
    try {
        std::string source = "// Made by " + program + " from " + origin +
                             ". Do not edit.\n";
        for (const EmbeddedImage& image : images) {
            source += ToCArray(Build(image.table()).image(), image.symbol);
        }
        const std::string temp = std::string(argv[1]) + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << source;
            if (!out.flush()) {
                std::fprintf(stderr, "%s: cannot write %s\n", program.c_str(), temp.c_str());
                return 1;
            }
        }
        if (std::rename(temp.c_str(), argv[1]) != 0) {
            std::fprintf(stderr, "%s: cannot rename %s\n", program.c_str(), temp.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return 1;
    }
    return 0;
}

}  // namespace vdr::builder
