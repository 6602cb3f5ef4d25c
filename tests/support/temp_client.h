// Temporary folders for tests and fuzz targets, and the temporary client root most of them
// work in: a folder mapped as a drive letter, with a client folder below it as the
// executable's directory. Each test runs in its own process (ctest -j), so the process-wide
// mapping and executable directory are its own. No GoogleTest here: fuzz targets use it too.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "plat/path.h"

namespace kdrm_test {

// A fresh folder "<$TMPDIR, else /tmp>/<prefix>.XXXXXX", removed with its content when this
// object goes. path() is empty when it could not be made.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "kdrm") {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" +
                              std::string(prefix) + ".XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // A test may have taken the rights away to make a call fail.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    // Host path of the folder (no trailing "/").
    const std::string& path() const { return path_; }
    // Host path of `rel` ("/" separators) below the folder; the folder itself for "".
    std::string Host(std::string_view rel) const {
        return rel.empty() ? path_ : path_ + "/" + std::string(rel);
    }

private:
    std::string path_;
};

// A temporary folder mapped as `drive`, with "<drive>:\<exeDir>" (made here) as the
// executable's directory. With drive 0 nothing is mapped and the executable's directory
// takes the host path's own Windows form (unique per test, so names derived from it differ
// between tests running at once). When it goes, the executable directory and the drive
// mappings are reset, the working directory is restored and the folder is removed.
//
// Names derived from a drive-mapped executable directory ("F:\client\...") are the same in
// every test that maps that drive, and tests run at once: so the root also gives its process
// a private runtime folder of its own (XDG_RUNTIME_DIR, inherited by the programs the test
// starts), and named objects and window sockets of tests running at once never meet.
class TempClientRoot {
public:
    explicit TempClientRoot(char16_t drive = u'C', std::string_view prefix = "kdrm_client",
                            std::string_view exeDir = "client")
        : folder_(prefix), runtime_("kdrm_run"), drive_(drive) {
        std::error_code ec;
        cwd_ = std::filesystem::current_path(ec);
        if (!folder_.ok() || !runtime_.ok()) return;
        const char* previous = getenv("XDG_RUNTIME_DIR");
        hadRuntime_ = previous != nullptr;
        if (hadRuntime_) previousRuntime_ = previous;
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        if (!exeDir.empty()) std::filesystem::create_directories(folder_.Host(exeDir), ec);
        if (ec) return;
        std::u16string dir;
        if (drive != 0) {
            if (!plat::SetDriveMapping(drive, folder_.path())) return;
            dir = Win(exeDir);
        } else if (!plat::HostPathToWindows(folder_.Host(exeDir), &dir)) {
            return;
        }
        ok_ = plat::SetExecutableDirectory(dir);
    }
    ~TempClientRoot() {
        if (runtime_.ok()) {
            if (hadRuntime_) {
                setenv("XDG_RUNTIME_DIR", previousRuntime_.c_str(), 1);
            } else {
                unsetenv("XDG_RUNTIME_DIR");
            }
        }
        plat::ResetExecutableDirectory();
        if (drive_ != 0) plat::ResetDriveMappings();
        std::error_code ec;
        if (!cwd_.empty()) std::filesystem::current_path(cwd_, ec);  // tests may move it
    }
    TempClientRoot(const TempClientRoot&) = delete;
    TempClientRoot& operator=(const TempClientRoot&) = delete;

    // Whether the folder, the mapping and the executable directory were all set.
    bool ok() const { return ok_; }
    // Host path of the root (the drive's folder; no trailing "/").
    const std::string& root() const { return folder_.path(); }
    std::string Host(std::string_view rel) const { return folder_.Host(rel); }
    // Windows-form path of `rel` ("\" separators) on the drive: "C:\" + rel.
    std::u16string Win(std::string_view rel) const {
        std::u16string path{drive_, u':', u'\\'};
        path.append(rel.begin(), rel.end());
        return path;
    }

private:
    TempFolder folder_;
    TempFolder runtime_;  // mkdtemp makes it 0700
    std::string previousRuntime_;
    bool hadRuntime_ = false;
    char16_t drive_;
    std::filesystem::path cwd_;
    bool ok_ = false;
};

}  // namespace kdrm_test
