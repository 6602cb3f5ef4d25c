// Generators of embedded images: programs run at build time that write the C++ source
// defining a module's metadata images as constant data.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vdr/builder/builder.h"

namespace vdr::builder {

// One image to embed: the table it is built from (called once) and its symbol.
struct EmbeddedImage {
    std::function<LibTable()> table;
    std::string symbol;
};

// The main of a generator: `program <output.cc>` builds every image and replaces output.cc
// (written to output.cc.tmp, then renamed, so a failed run leaves no half file). `origin`
// names the table source in the file's first line. 0 on success; 2 on a usage error, 1
// when an image cannot be built or the file cannot be written (the reason on stderr).
int WriteEmbeddedImages(int argc, char** argv, const std::string& origin,
                        const std::vector<EmbeddedImage>& images);

}  // namespace vdr::builder
