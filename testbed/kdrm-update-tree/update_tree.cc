/*
 * Builds a served update tree from source folders and files, then writes the manifest that
 * describes it. BuildTree walks each branch in turn: it clears `branch<N>`, then hands the branch
 * to AddFolder. AddFolder lists the regular files recursively, sorts them and checks each relative
 * path, and AddFile copies each file and records the size and MD5 of the copy. The launcher
 * folder, check list and repair tool follow the same copy path, and the check flags are derived
 * last. WriteManifestFile writes the manifest through a temporary file and a rename, and only
 * after that succeeds is the caller's manifest filled; every failure stops the build at once with
 * a message in *error.
 */
#include "update_tree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "local_files.h"

namespace fs = std::filesystem;

namespace update_tree {
namespace {

// Copies every regular file below `from` to `to` and lists it.
bool AddFolder(const std::string& from, const std::string& to,
               std::vector<dlengine::ManifestFile>* files, std::string* error) {
    std::error_code ec;
    std::vector<fs::path> found;
    // The error_code forms of the constructor and increment never throw. A missing or unreadable
    // folder sets ec, which ends the loop and is reported below.
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        // Directories and other entries that are not regular files are left out of the list.
        if (it->is_regular_file()) found.push_back(it->path());
    }
    if (ec) {
        *error = "cannot read " + from + ": " + ec.message();
        return false;
    }
    // Sorting makes the manifest's file order independent of the order the filesystem enumerates
    // entries.
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
        dlengine::ManifestFile file;
        // generic_string uses '/' separators; for example, from "src", the file "src/data/a.pak"
        // becomes "data/a.pak".
        file.path = fs::relative(path, from).generic_string();
        // A refused path ends the whole build, but files already copied before it stay in the
        // tree.
        if (!dlengine::IsSafeRelativePath(file.path)) {
            *error = "the manifest cannot carry the path " + file.path;
            return false;
        }
        if (!AddFile(path.string(), to + "/" + file.path, &file, error)) return false;
        files->push_back(std::move(file));
    }
    return true;
}

}  // namespace

bool AddFile(const std::string& from, const std::string& to, dlengine::ManifestFile* file,
             std::string* error) {
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    // Size and MD5 are taken from the copy, not the source, so they describe the bytes actually
    // served; a negative size means the copy could not be measured.
    const std::int64_t size = dlengine::SizeOfFile(to);
    // Any of the three failures gives the same message; the system error text is appended only
    // when the copy itself reported one.
    if (ec || size < 0 || !dlengine::Md5OfFile(to, &file->md5)) {
        *error = "cannot copy " + from + " to " + to + (ec ? ": " + ec.message() : "");
        return false;
    }
    // size is non-negative here, so the unsigned cast keeps its value.
    file->size = static_cast<std::uint64_t>(size);
    return true;
}

bool BuildTree(const TreeSource& source, const std::string& out, dlengine::Manifest* manifest,
               std::string* error) {
    // The manifest is built locally, so a failure at any step leaves the caller's *manifest as it
    // was.
    dlengine::Manifest m;
    std::error_code ec;
    // The result is ignored here; if the folder cannot be made, the first copy into it fails and
    // reports the error.
    fs::create_directories(out, ec);
    for (const BranchSource& b : source.branches) {
        dlengine::ManifestBranch branch;
        branch.id = b.id;
        branch.name = b.name;
        branch.version = b.version;
        branch.demo = b.demo;
        // Branch 7 goes to "<out>/branch7", the same folder on every build.
        const std::string dir = out + "/branch" + std::to_string(b.id);
        // The branch folder is emptied first so that files no longer in the source folder are not
        // left behind. The lists and tools folders are not cleared.
        fs::remove_all(dir, ec);
        if (!AddFolder(b.folder, dir, &branch.files, error)) return false;
        m.branches[b.id] = std::move(branch);
    }
    if (!source.launcherFolder.empty()) {
        fs::remove_all(out + "/launcher", ec);
        if (!AddFolder(source.launcherFolder, out + "/launcher", &m.launcher, error)) return false;
    }
    dlengine::ManifestFile file;
    if (!source.checkList.empty()) {
        // Only the file name is kept; for example, "/x/y/check.lst" is served as
        // "lists/check.lst".
        const std::string name = fs::path(source.checkList).filename().string();
        if (!AddFile(source.checkList, out + "/lists/" + name, &file, error)) return false;
        m.checkList = "lists/" + name;
        m.checkListMd5 = file.md5;
    }
    if (!source.repairTool.empty()) {
        const std::string name = fs::path(source.repairTool).filename().string();
        if (!AddFile(source.repairTool, out + "/tools/" + name, &file, error)) return false;
        m.repairTool = "tools/" + name;
        m.repairToolMd5 = file.md5;
    }
    // An explicit value is used as given. For -1, the bits are worked out from what was supplied:
    // a check list alone gives 1, a repair tool alone gives 2, both give 3 and neither gives 0.
    m.checkFlags = source.checkFlags >= 0
                       ? source.checkFlags
                       : (source.checkList.empty() ? 0 : 1) | (source.repairTool.empty() ? 0 : 2);
    m.kind = source.kind;
    m.preDownload = source.preDownload;
    // The manifest is written last, so it only ever describes files that are already in place.
    if (!WriteManifestFile(m, out, error)) return false;
    if (manifest != nullptr) *manifest = std::move(m);
    return true;
}

bool WriteManifestFile(const dlengine::Manifest& manifest, const std::string& out,
                       std::string* error) {
    const std::string target = out + "/manifest.ini";
    const std::string temp = target + ".tmp";
    {
        // The inner scope closes the stream before the rename; trunc discards any temporary file
        // left by an earlier failed run.
        std::ofstream o(temp, std::ios::binary | std::ios::trunc);
        o << dlengine::WriteManifest(manifest);
        if (!o.good()) {
            *error = "cannot write " + temp;
            return false;
        }
    }
    std::error_code ec;
    // On POSIX, rename replaces an existing manifest.ini in one step, so a reader sees either the
    // old manifest or the new one, never a partial write.
    fs::rename(temp, target, ec);
    if (ec) {
        *error = "cannot write " + target + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace update_tree
