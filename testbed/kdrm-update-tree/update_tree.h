// The update server's served tree: built from folders of files, with the manifest
// ("manifest.ini", see modules/dlengine/src/manifest.h) that describes it. nginx serves the
// tree as it is.
//
//   <out>/manifest.ini
//   <out>/branch<N>/<path>     the files of branch N
//   <out>/launcher/<path>      the client's own files
//   <out>/lists/<name>         the check list
//   <out>/tools/<name>         the repair tool
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manifest.h"

namespace update_tree {

struct BranchSource {
    std::int32_t id = 0;
    std::string name, version, demo;
    std::string folder;  // every regular file below it, by relative path
};

struct TreeSource {
    std::vector<BranchSource> branches;
    std::string launcherFolder;    // empty: no launcher files
    std::string checkList;         // a file, or empty
    std::string repairTool;        // a file, or empty
    std::int32_t checkFlags = -1;  // -1: bit 0 with a check list, bit 1 with a repair tool
    std::int32_t kind = 0;
    std::string preDownload;
};

// Builds the tree in `out` (made when missing; files of a previous build there are replaced)
// and returns its manifest; false with *error on a file that cannot be read or copied, or a
// path the manifest could not carry.
bool BuildTree(const TreeSource& source, const std::string& out, dlengine::Manifest* manifest,
               std::string* error);

// Copies one file to `to` (folders made) and fills size and MD5 of *file.
bool AddFile(const std::string& from, const std::string& to, dlengine::ManifestFile* file,
             std::string* error);

// Writes the manifest to <out>/manifest.ini (temporary file and rename).
bool WriteManifestFile(const dlengine::Manifest& manifest, const std::string& out,
                       std::string* error);

}  // namespace update_tree
