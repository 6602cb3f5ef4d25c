#include "local_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "file_md5.h"

namespace dlengine {
namespace {

// Only the three characters that can break element text are escaped; quotes pass through, since
// VersionFileText puts values only between tags.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// "&amp;" is decoded last so an escaped ampersand is never read twice: "&amp;lt;" holds no "&lt;",
// so the first passes skip it and the last yields the text "&lt;", not "<".
std::string Unescape(std::string s) {
    const std::pair<const char*, char> table[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    for (const auto& [from, to] : table) {
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
            s.replace(at, std::char_traits<char>::length(from), 1, to);
        }
    }
    return s;
}

// Writes text to a fresh temporary file beside target and renames it over target.
int WriteReplacing(const std::string& target, const std::string& text) {
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return errno;
    std::size_t written = 0;
    int error = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file with mode 0600; without this the replaced file would be readable by
    // its owner only.
    if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
    // The data is flushed before the rename, so after a crash the target name points at either the
    // previous file or the complete new one.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    // On any failure, including the rename, the temporary file is removed and target is left as it
    // was; the first error seen is returned.
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

// Only regular files of at most 1 MiB are read; *out is cleared after those checks, so a false
// return leaves it untouched.
bool ReadAll(const std::string& path, std::string* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1024 * 1024) {
        ::close(fd);
        return false;
    }
    out->clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace

// Each byte gives two digits, high nibble first: 0x3f becomes "3f", so a 16-byte MD5 gives 32
// characters.
std::string HexOfDigest(const unsigned char* d, unsigned n) {
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += k[d[i] >> 4];
        out += k[d[i] & 15];
    }
    return out;
}

bool Md5OfFile(const std::string& path, std::string* hex) {
    std::uint8_t digest[kMd5DigestBytes];
    if (!Md5OfHostFile(path, digest)) return false;
    *hex = HexOfDigest(digest, kMd5DigestBytes);
    return true;
}

std::string Md5OfBytes(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return HexOfDigest(digest, length);
}

std::int64_t SizeOfFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

int SyncFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail when path itself is a symbolic link, so the sync never
    // reaches a file through a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return error;
}

int SyncFileSystems(const std::vector<std::string>& folders) {
    // Devices already synced: folders on one file system share st_dev, so three folders on two
    // file systems cost two syncfs calls.
    std::vector<dev_t> synced;
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        struct stat st {};
        int error = ::fstat(fd, &st) != 0 ? errno : 0;
        if (error == 0 && std::find(synced.begin(), synced.end(), st.st_dev) == synced.end()) {
            if (::syncfs(fd) != 0) error = errno;
            synced.push_back(st.st_dev);
        }
        ::close(fd);
        if (error != 0) return error;
    }
    return 0;
}

bool MakeFolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash)))
        return false;
    // EEXIST is accepted because the folder may appear between the stat and the mkdir; the final
    // stat checks that what exists is a folder.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadLocalVersion(const std::string& versionFile) {
    std::string text;
    if (!ReadAll(versionFile, &text)) return "";
    const std::size_t data = text.find("<VersionData>");
    if (data == std::string::npos) return "";
    const std::size_t open = text.find("<Version>", data);
    const std::size_t close = text.find("</Version>", data);
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    // 9 is the length of "<Version>": in "<Version>1.2</Version>" the text taken is "1.2".
    return Unescape(text.substr(open + 9, close - open - 9));
}

std::string VersionFileText(const std::string& version, const std::string& demo) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VersionUpdateData>\n  <ClientConf>\n"
           "    <VersionData>\n      <Version>" +
           Escape(version) + "</Version>\n    </VersionData>\n    <VersionDemoStr>" + Escape(demo) +
           "</VersionDemoStr>\n  </ClientConf>\n</VersionUpdateData>\n";
}

int WriteVersionFile(const std::string& versionFile, const std::string& version,
                     const std::string& demo) {
    std::string previous;
    // When the previous file cannot be read (missing, not regular, or over 1 MiB) no backup is
    // made; a failed backup returns before the target is touched.
    if (ReadAll(versionFile, &previous)) {
        if (const int error = WriteReplacing(versionFile + ".backup", previous)) return error;
    }
    return WriteReplacing(versionFile, VersionFileText(version, demo));
}

}  // namespace dlengine
