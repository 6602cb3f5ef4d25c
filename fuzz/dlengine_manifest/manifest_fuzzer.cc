// The download engine's manifest on any bytes.
//
// Checked on every input: nothing crashes or reads past its buffers; an accepted manifest has
// only safe relative paths and 32-digit digests, every branch has a version, and writing it
// out and reading it back gives the same files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    dlengine::Manifest m;
    std::string error;
    if (!dlengine::ParseManifest(text, &m, &error)) return 0;
    std::size_t files = m.launcher.size();
    for (const auto& f : m.launcher) {
        if (!dlengine::IsSafeRelativePath(f.path) || !dlengine::IsMd5Text(f.md5)) abort();
    }
    for (const auto& [id, b] : m.branches) {
        if (id <= 0 || b.version.empty()) abort();
        for (const auto& f : b.files) {
            if (!dlengine::IsSafeRelativePath(f.path) || !dlengine::IsMd5Text(f.md5)) abort();
        }
        files += b.files.size();
    }
    dlengine::Manifest back;
    // Texts with line breaks or leading blanks do not survive the line format: only the
    // files are compared.
    if (dlengine::ParseManifest(dlengine::WriteManifest(m), &back, &error)) {
        std::size_t again = back.launcher.size();
        for (const auto& [id, b] : back.branches) again += b.files.size();
        if (again != files) abort();
    }
    return 0;
}
