// The update server's manifest, "manifest.ini" at the root of the served tree: what the
// server offers, in UTF-8 "key=value" lines under "[section]" headers (";" starts a comment).
//
//   [update]
//   format=1
//   kind=0                       advised update kinds 2 and 9 ask the player first
//   checkflags=3                 information 1003 (bit 0 the check list, bit 1 the repair tool)
//   checklist=lists/kdrm.lst     information 1009 (relative to the server URL, or http://...)
//   checklistmd5=<32 hex>        information 1010
//   repairtool=tools/repair.exe  information 1011
//   repairtoolmd5=<32 hex>       information 1012
//   predownload=<text>           the pre-download manifest text (blank: none)
//   info5=0  info6=0  info11=0   informations 5, 6 and 11
//   [launcher]                   the client's own files, served under "launcher/"
//   count=1
//   file1=kdrm-launcher.cfg|<size>|<md5>
//   [branch100]                  one section per branch, files served under "branch100/"
//   name=Main  version=1.0.2  demo=1.0.2 (build 7)
//   count=2
//   file1=data/a.pak|<size>|<md5>
//
// File paths are relative with "/" separators: every component is a plain name (no "." or
// "..", no "\" or ":", no control character). The parser refuses anything else, so that no
// server can make the engine write outside its folders.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dlengine {

struct ManifestFile {
    std::string path;  // relative, "/" separators, checked
    std::uint64_t size = 0;
    std::string md5;  // 32 lower-case hex digits
};

struct ManifestBranch {
    std::int32_t id = 0;
    std::string name;
    std::string version;
    std::string demo;
    std::vector<ManifestFile> files;
};

struct Manifest {
    std::int32_t format = 1;
    std::int32_t kind = 0;
    std::int32_t checkFlags = 0;
    std::string checkList, checkListMd5, repairTool, repairToolMd5;
    std::string preDownload;
    std::int32_t info5 = 0, info6 = 0, info11 = 0;
    std::vector<ManifestFile> launcher;
    std::map<std::int32_t, ManifestBranch> branches;
};

// Limits of what the parser accepts.
inline constexpr std::size_t kManifestMaxBytes = 4 * 1024 * 1024;
inline constexpr std::int32_t kManifestMaxFiles = 100000;
inline constexpr std::uint64_t kManifestMaxFileSize = 1ull << 40;

// Parses text; false with *error set on anything malformed or unsafe. With `cancel`, gives up
// (false, error "cancelled") soon after it becomes true.
bool ParseManifest(std::string_view text, Manifest* out, std::string* error,
                   const std::atomic<bool>* cancel = nullptr);

// The manifest as text (ParseManifest reads it back).
std::string WriteManifest(const Manifest& manifest);

// A relative "/" path whose every component is a plain name.
bool IsSafeRelativePath(std::string_view path);

// 32 hex digits.
bool IsMd5Text(std::string_view text);

}  // namespace dlengine
