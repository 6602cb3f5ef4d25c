// Icon files (".ico") as LoadImage reads them from the client directory.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "plat/icon.h"
#include "plat/path.h"

namespace {

// One file of this process, rewritten for each input.
const std::string& HostFile() {
    // mkstemp creates the file and fills in the name once; the descriptor is closed straight away
    // because each input reopens the file by name.
    static const std::string path = [] {
        char name[] = "/tmp/kdrm-icon-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Converted once and kept; if the conversion fails, the input is skipped and the conversion is
    // tried again next time.
    static std::u16string path;
    if (path.empty() && !plat::HostPathToWindows(HostFile(), &path)) return 0;
    {
        // The inner scope closes the stream, so the bytes are on disk before LoadImage reads the
        // file.
        std::ofstream out(HostFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Each size is asked for as both width and height, and each icon loaded is described, then
    // destroyed, before the next.
    for (int s : {16, 64, 0}) {
        void* icon = plat::LoadImage(nullptr, path.c_str(), plat::IMAGE_ICON, s, s,
                                     plat::LR_LOADFROMFILE);
        if (icon != nullptr) {
            plat::IconDescription d;
            plat::DescribeIcon(static_cast<plat::HICON>(icon), &d);
            plat::DestroyIcon(static_cast<plat::HICON>(icon));
        }
    }
    return 0;
}
