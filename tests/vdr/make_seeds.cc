// Writes the seed corpus of the image fuzzer (fuzz/corpus/vdr_image):
//   vdr_image_seeds <directory>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "vdr/builder/builder.h"
#include "vdr/builder/samples.h"

namespace {

using vdr::builder::Entry;
using vdr::builder::LibTable;
using vdr::builder::Meta;

// The smallest library that still uses macros and groups: macro ONE with value 1, group G holding
// it, and struct T with id 1, whose int entry A is bound to G and whose string entry S has size 4.
LibTable Tiny() {
    LibTable table;
    table.name = "tiny";
    table.macros = {{"ONE", 1, ""}};
    table.groups = {{"G", {"ONE"}}};
    table.metas = {Meta::Struct("T").Id(1).Entries(
        {Entry("A", "int").BindMacrosGroup("G"), Entry("S", "string").Size(4)})};
    return table;
}

// A library with a name and nothing else, so the corpus also holds an image with no metas, macros
// or groups.
LibTable Nothing() {
    LibTable table;
    table.name = "nothing";
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    // The only argument is the output directory. A usage error exits with 2 and a write failure
    // with 1, so a caller can tell the two apart.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    // A library whose size leaves bytes after the last whole word.
    LibTable odd;
    odd.name = "odd";
    odd.metas = {Meta::Struct("O").Desc("x").Entries({Entry("A", "int")})};
    // Each pair gives a file stem and its table. The stems must stay distinct, or a later seed
    // overwrites an earlier one in the directory.
    const std::vector<std::pair<std::string, LibTable>> seeds = {
        {"shapes", vdr::builder::samples::Shapes()},
        {"wide_union", vdr::builder::samples::WideUnion(18)},
        {"deep", vdr::builder::samples::DeepNesting(6)},
        {"tiny", Tiny()},
        {"odd", odd},
        {"nothing", Nothing()},
    };
    for (const auto& [name, table] : seeds) {
        // Build turns the table into an image, and the bytes of image() are written as they are,
        // with nothing added.
        const vdr::builder::Lib lib = vdr::builder::Build(table);
        const std::string path = std::string(argv[1]) + "/" + name + ".bin";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(lib.image().data()),
                  static_cast<std::streamsize>(lib.image().size()));
        // A stream that failed to open stays failed through write, so this one check covers both a
        // path that cannot be opened and a short write.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
