/*
 * Keeps one 32-byte key per user in an owner-only folder and uses it to encrypt and decrypt the
 * state's bytes with AES-256-GCM. Seal and Unseal each call LoadKey, which opens the folder
 * through OpenKeyFolder and OpenOwnDirectory and reads the key with ReadKey. Only Seal passes
 * create, so only it may make a missing key or set aside one of the wrong size; it does so under
 * an exclusive flock on the folder, reading again first. The key sits in a stack array that both
 * callers wipe once the cipher is done, and the 4-byte magic is fed in as additional authenticated
 * data on both sides.
 */
#include "sso_state_seal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "plat/wipe.h"

namespace sso {

namespace {

constexpr char kMagic[] = "SSE1";
constexpr std::size_t kMagicSize = 4;
// Seal draws a fresh random nonce of this size for each call.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// AES-256 key length; ReadKey accepts a key file only when it has exactly this many bytes.
constexpr std::size_t kKeySize = 32;
constexpr char kKeyFile[] = "sso-state.key";
// The name a wrong-size key file is renamed to; renameat replaces any earlier file of this name.
constexpr char kKeyAside[] = "sso-state.key.unreadable";

// Owns a descriptor and closes it when it leaves scope, so each early return in the loaders
// releases it; copying is deleted so that no two owners close the same number.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens (making it when missing) the directory `name` under the open directory `parent`
// (-1: `name` is a path), without following a link; it must be this user's. `private_`
// narrows it to 0700.
int OpenOwnDirectory(int parent, const std::string& name, bool private_, std::string* why) {
    // With no parent, AT_FDCWD makes mkdirat and openat resolve a relative `name` against the
    // working directory and use an absolute one as is.
    const int at = parent >= 0 ? parent : AT_FDCWD;
    // EEXIST is accepted so that an existing directory is reused; whether it is acceptable is
    // checked after opening.
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot make " + name + ": " + std::strerror(errno);
        return -1;
    }
    // O_NOFOLLOW makes the open fail when `name` is a symbolic link, and O_DIRECTORY when it is
    // not a directory, so the fstat below sees the very object that will be used.
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    // Owner and type are checked on the open descriptor, not on the path, so a rename between the
    // check and the use cannot swap the directory.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *why = "the key folder's part " + name + " is not this user's directory";
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // Only group or other bits lead to the chmod; a folder already at 0700 or narrower is left
    // alone.
    if (private_ && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        *why = "cannot make the key folder private";
        ::close(fd);
        return -1;
    }
    return fd;
}

// The key folder, open: "$XDG_DATA_HOME/kdrm", else "$HOME/.local/share/kdrm"; its path in
// *path.
int OpenKeyFolder(std::string* path, std::string* why) {
    // Only an absolute XDG_DATA_HOME is used; an empty or relative one falls back to HOME.
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            *why = "no home folder for the key";
            return -1;
        }
        base = std::string(home) + "/.local/share";
    }
    // The base's own parts are made as needed (owner-only when new), then the folder itself.
    std::string made;
    // Each prefix ending before a slash is made in turn: for base "/home/u/.local/share" the loop
    // tries "/home", "/home/u", "/home/u/.local" and then the whole base, and breaks when no slash
    // is left.
    std::size_t from = 1;
    while (from <= base.size()) {
        const std::size_t slash = base.find('/', from);
        made = base.substr(0, slash);
        // Prefixes that already exist fail with EEXIST and are passed over; only the parts newly
        // made get 0700.
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = "cannot make " + made + ": " + std::strerror(errno);
            return -1;
        }
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    // The base itself is opened by path, following links; only the last part, kdrm, goes through
    // the owner and link checks of OpenOwnDirectory.
    Fd parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) {
        *why = "cannot open " + base;
        return -1;
    }
    *path = base + "/kdrm";
    return OpenOwnDirectory(parent.get(), "kdrm", true, why);
}

// kMissing and kWrongSize are the only faults LoadKey may repair; kRefused covers links, other
// owners, non-regular files and open or read errors.
enum class KeyFault { kNone, kMissing, kWrongSize, kRefused };

// Reads the key from the open folder (at `folderPath`): true with the key, else false with
// the fault and *why naming the file.
bool ReadKey(int folder, const std::string& folderPath, unsigned char* key, KeyFault* fault,
             std::string* why) {
    const std::string file = folderPath + "/" + kKeyFile;
    *fault = KeyFault::kRefused;
    // O_NONBLOCK keeps the open from hanging when the name is a FIFO; the S_ISREG check then
    // refuses it.
    Fd fd(::openat(folder, kKeyFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            *fault = KeyFault::kMissing;
            *why = "no key file " + file;
        } else {
            *why = "cannot open the key file " + file + ": " + std::strerror(errno);
        }
        return false;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        *why = "the key file " + file + " is not this user's key";
        return false;
    }
    // Any size other than 32 is reported as kWrongSize, which LoadKey under Seal turns into
    // setting the file aside.
    if (st.st_size != static_cast<off_t>(kKeySize)) {
        *fault = KeyFault::kWrongSize;
        *why = "the key file " + file + " has " + std::to_string(st.st_size) + " bytes, not " +
               std::to_string(kKeySize);
        return false;
    }
    // Loose permissions are narrowed; the result of fchmod is not checked, so a failure here does
    // not stop the read.
    if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
    std::size_t done = 0;
    // read may return fewer bytes than asked, so the loop goes on until all 32 are in; EINTR
    // retries, while end of file or an error fails.
    while (done < kKeySize) {
        const ssize_t n = ::read(fd.get(), key + done, kKeySize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *why = "cannot read the key file " + file;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    *fault = KeyFault::kNone;
    return true;
}

// Makes the key: written whole to a temporary file, then linked to its name, so that a
// process racing with this one reads either no key or the whole of one.
bool MakeKey(int folder, const std::string& folderPath, unsigned char* key, std::string* why) {
    // The key bytes are drawn before any file is touched, so on failure nothing is written.
    if (RAND_bytes(key, static_cast<int>(kKeySize)) != 1) {
        *why = "no random bytes for the key";
        return false;
    }
    // Eight random bytes name the temporary file; only the low four bits of each are used, giving
    // eight hex digits after ".key-".
    unsigned char name[8];
    RAND_bytes(name, sizeof name);
    std::string temp = ".key-";
    for (unsigned char b : name) temp += "0123456789abcdef"[b & 15];
    // O_EXCL with mode 0600 makes the file new and owner-only from its first moment.
    Fd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        *why = std::string("cannot write the key: ") + std::strerror(errno);
        return false;
    }
    // fsync before the link puts the bytes on disk before the key's name can be seen.
    const bool written = ::write(fd.get(), key, kKeySize) == static_cast<ssize_t>(kKeySize) &&
                         ::fsync(fd.get()) == 0;
    // linkat fails with EEXIST when the key name is already taken, unlike rename, which would
    // replace a key another process had just made.
    const bool linked = written && ::linkat(folder, temp.c_str(), folder, kKeyFile, 0) == 0;
    // errno is saved before unlinkat can overwrite it.
    const int linkError = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    if (linked) return true;
    // When another process linked its key first, that key is read into `key`, overwriting the
    // bytes drawn here.
    if (written && linkError == EEXIST) {
        KeyFault fault = KeyFault::kNone;
        return ReadKey(folder, folderPath, key, &fault, why);  // another process made it first
    }
    *why = "cannot store the key";
    return false;
}

// A key file of the wrong size opens nothing and seals nothing: it is set aside (owner-only,
// replacing one set aside before), never deleted, so that a new key can take its name.
bool SetKeyAside(int folder, std::string* why) {
    // The file is examined again under the caller's lock, since another process may have replaced
    // it after the first read.
    Fd fd(::openat(folder, kKeyFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st{};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || st.st_size == static_cast<off_t>(kKeySize)) {
        return true;  // changed meanwhile: the caller reads it again
    }
    // The chmod comes first so that the set-aside file is owner-only under its new name.
    if (::fchmod(fd.get(), 0600) != 0 ||
        ::renameat(folder, kKeyFile, folder, kKeyAside) != 0) {
        *why += std::string("; it cannot be set aside: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// With `create`, a missing or wrong-size key is repaired while a refused one is left as it is;
// *note is set only when a wrong-size file was set aside and a key then made.
bool LoadKey(bool create, unsigned char* key, std::string* why, std::string* note) {
    std::string folderPath;
    Fd folder(OpenKeyFolder(&folderPath, why));
    if (folder.get() < 0) return false;
    KeyFault fault = KeyFault::kNone;
    if (ReadKey(folder.get(), folderPath, key, &fault, why)) return true;
    // Unseal passes create false, so it only reads; repair is left to Seal.
    if (!create || (fault != KeyFault::kMissing && fault != KeyFault::kWrongSize)) return false;
    // One process at a time mends the key (the lock goes with the folder's descriptor): a
    // key another one has just made is read, never set aside.
    while (::flock(folder.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            *why += std::string("; the key folder cannot be locked: ") + std::strerror(errno);
            return false;
        }
    }
    // Read again under the lock: another process may have made or repaired the key while this one
    // waited.
    if (ReadKey(folder.get(), folderPath, key, &fault, why)) return true;
    if (fault == KeyFault::kWrongSize) {
        // The first fault's text is kept for *note before SetKeyAside and ReadKey overwrite *why.
        const std::string found = *why;
        if (!SetKeyAside(folder.get(), why)) return false;
        if (ReadKey(folder.get(), folderPath, key, &fault, why)) return true;
        // After setting aside, only a key that is now missing leads on to MakeKey; any other fault
        // ends here.
        if (fault != KeyFault::kMissing) return false;
        if (note != nullptr) {
            *note = found + "; set aside as " + folderPath + "/" + kKeyAside + ", a new key made";
        }
    } else if (fault != KeyFault::kMissing) {
        return false;
    }
    // The flock taken above ends when `folder` is closed on return, after MakeKey has linked the
    // key.
    return MakeKey(folder.get(), folderPath, key, why);
}

// Lets unique_ptr free the cipher context on every path out of Seal and Unseal.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool IsSealed(std::string_view bytes) {
    // Only the first four bytes are compared; the length check in Unseal decides whether a nonce
    // and a tag can follow.
    return bytes.size() >= kMagicSize && bytes.substr(0, kMagicSize) == kMagic;
}

bool Seal(std::string_view plain, std::string* out, std::string* why, std::string* note) {
    unsigned char key[kKeySize];
    if (!LoadKey(true, key, why, note)) return false;
    // Layout is magic, nonce, ciphertext of plain's length (GCM adds no padding), tag: 100 plain
    // bytes seal into 4 + 12 + 100 + 16 = 132 bytes.
    std::string sealed(kMagic, kMagicSize);
    sealed.resize(kMagicSize + kNonceSize + plain.size() + kTagSize);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data()) + kMagicSize;
    auto* body = nonce + kNonceSize;
    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> c(EVP_CIPHER_CTX_new());
    int n = 0, tail = 0;
    // The magic goes in with a null output as additional authenticated data, so altering it breaks
    // the tag; the && chain stops at the first failing step.
    const bool ok =
        c && RAND_bytes(nonce, static_cast<int>(kNonceSize)) == 1 &&
        EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
        EVP_EncryptUpdate(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic),
                          static_cast<int>(kMagicSize)) == 1 &&
        EVP_EncryptUpdate(c.get(), body, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(c.get(), body + n, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            body + plain.size()) == 1;
    // The key is wiped before the result is looked at, so both the success and the failure path
    // leave it cleared.
    plat::Wipe(key, sizeof key);
    if (!ok) {
        // A half-built result may hold a nonce and partial ciphertext; it is wiped and *out is
        // left untouched.
        plat::Wipe(sealed);
        *why = "cannot encrypt";
        return false;
    }
    *out = std::move(sealed);
    return true;
}

bool Unseal(std::string_view sealed, std::string* plain, std::string* why) {
    // Fewer than 32 bytes cannot hold magic, nonce and tag; exactly 32 bytes opens as an empty
    // plain text.
    if (!IsSealed(sealed) || sealed.size() < kSealOverhead) {
        *why = "not sealed";
        return false;
    }
    unsigned char key[kKeySize];
    // With create false, opening never makes or moves a key: a missing key is reported rather than
    // replaced by one that could not open these bytes.
    if (!LoadKey(false, key, why, nullptr)) {
        *why = "sealed, and this user has no key to open it (" + *why + ")";
        return false;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data()) + kMagicSize;
    const auto* body = nonce + kNonceSize;
    // For 132 sealed bytes, length is 132 - 32 = 100 plain bytes, and the tag is the last 16.
    const std::size_t length = sealed.size() - kSealOverhead;
    std::string out(length, '\0');
    // The tag is copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer while the sealed
    // view is const.
    std::string tag(reinterpret_cast<const char*>(body + length), kTagSize);
    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> c(EVP_CIPHER_CTX_new());
    int n = 0, tail = 0;
    // The tag is set before DecryptFinal, which is where GCM checks it; on a mismatch the final
    // step fails.
    const bool ok =
        c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic),
                          static_cast<int>(kMagicSize)) == 1 &&
        EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n, body,
                          static_cast<int>(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
    plat::Wipe(key, sizeof key);
    if (!ok) {
        // Text decrypted before the tag check failed is wiped, and *plain is not touched.
        plat::Wipe(out);
        *why = "sealed with another user's or machine's key, or altered";
        return false;
    }
    *plain = std::move(out);
    return true;
}

}  // namespace sso
