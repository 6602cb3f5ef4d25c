// The user settings store (CID_SETTINGS_STORE); file format in settings_store.h.

#include "settings_store.h"

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/component_impl.h"
#include "framework/settings_store.h"
#include "plat/debug.h"
#include "plat/file.h"
#include "plat/path.h"
#include "plat/private_file.h"
#include "plat/text.h"
#include "plat/wipe.h"

namespace {

// The first 8 bytes of every file, compared byte for byte by Decode.
constexpr char kMagic[8] = {'K', 'D', 'R', 'M', 'S', 'E', 'T', 'S'};
constexpr std::uint32_t kVersion = 1;
// Magic 8 bytes plus version, length and checksum at 4 bytes each: 8 + 3 × 4 = 20.
constexpr std::size_t kHeaderSize = 20;
// 1 << 20 = 1,048,576, the limit handed to plat::UpdateFileContents. A valid file is only 20 +
// 12698 = 12718 bytes.
constexpr std::uint64_t kMaxFileBytes = 1 << 20;

#pragma pack(push, 1)
// Packed so its bytes are exactly the file's payload, written and read with one copy.
struct SettingsPayload {
    std::int32_t musicEnabled;
    std::int32_t musicTrackIndex;
    char16_t lastAccount[kSettingsTextCount];
    LoginOptions loginOptions;
    ProxySettings proxy;
    AccountHistory history;
};
#pragma pack(pop)
// 4 + 4 + 520 + 84 + 1038 + 11048 = 12698, the length Encode records and Decode demands.
static_assert(sizeof(SettingsPayload) == 12698);

// A missing, empty or damaged file starts from these values: all zero except music on and a
// resolution index of -1.
void Defaults(SettingsPayload* p) {
    std::memset(p, 0, sizeof(*p));
    p->musicEnabled = 1;
    p->loginOptions.resolutionIndex = -1;
}

std::uint32_t Crc32(const void* data, std::size_t size) {
    // The table is built once, on first use, by a bit-at-a-time loop. Each call then takes one
    // lookup per byte.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Writes the least significant byte first, so 1 becomes 01 00 00 00.
void PutU32(std::string* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads that order back, from byte at+3 down to at. The caller must keep at+4 within the string,
// which Decode's length check does.
std::uint32_t GetU32(const std::string& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

// True when any of the N slots holds a terminator, so the text can be read as a C string without
// running past the field.
template <std::size_t N>
bool Terminated(const char16_t (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text[i] == u'\0') return true;
    }
    return false;
}

// Header then payload, 20 + 12698 bytes. The checksum covers only the payload.
std::string Encode(const SettingsPayload& p) {
    std::string out(kMagic, sizeof kMagic);
    PutU32(&out, kVersion);
    PutU32(&out, sizeof p);
    PutU32(&out, Crc32(&p, sizeof p));
    out.append(reinterpret_cast<const char*>(&p), sizeof p);
    return out;
}

// The payload of a file's bytes; false when they are damaged.
bool Decode(const std::string& bytes, SettingsPayload* p) {
    // Checked first, so every later offset read stays inside the bytes.
    if (bytes.size() != kHeaderSize + sizeof *p) return false;
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    if (GetU32(bytes, 8) != kVersion || GetU32(bytes, 12) != sizeof *p) return false;
    std::memcpy(p, bytes.data() + kHeaderSize, sizeof *p);
    if (GetU32(bytes, 16) != Crc32(p, sizeof *p)) return false;
    // Above capacity, the loop below and later edits would index past the entries array.
    if (p->history.count > kAccountHistoryCapacity) return false;
    if (!Terminated(p->lastAccount) || !Terminated(p->loginOptions.screenSize) ||
        !Terminated(p->proxy.address) || !Terminated(p->proxy.user) ||
        !Terminated(p->proxy.password) || !Terminated(p->proxy.domain)) {
        return false;
    }
    // Only the used entries are checked; slots beyond count are not read.
    for (int i = 0; i < p->history.count; ++i) {
        if (!Terminated(p->history.entries[i].account)) return false;
    }
    return true;
}

// Adds one backslash unless the directory already ends in either separator. Join(u"C:\\app",
// u"config") gives "C:\\app\\config", and an empty directory gives the name alone.
std::u16string Join(std::u16string directory, std::u16string_view name) {
    if (!directory.empty() && directory.back() != u'\\' && directory.back() != u'/') {
        directory += u'\\';
    }
    directory += name;
    return directory;
}

// A drive letter ("C:...") or a leading slash or backslash counts as absolute; "config" does not.
bool IsAbsolute(std::u16string_view path) {
    return (path.size() >= 2 && path[1] == u':') || (!path.empty() && (path[0] == u'\\' || path[0] == u'/'));
}

// Strips spaces and tabs only, at both ends, as a view into the same text.
std::u16string_view Trimmed(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return s;
}

template <std::size_t N>
bool CopyText(char16_t (&dst)[N], const char16_t* src) {
    const std::size_t n = std::char_traits<char16_t>::length(src);
    // The field must keep a terminator, so a 260-slot field takes at most 259 characters. Longer
    // text is refused and the field is left as it was.
    if (n >= N) return false;
    // Zeroing first leaves no tail of an earlier, longer value.
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, src, n * sizeof(char16_t));
    return true;
}

// Every operation goes through Update, which reads the file afresh. The only state kept is the
// directory, guarded by m_mutex.
class CSettingsStore final : public TComponentImpl<ISettingsStore, CID_SETTINGS_STORE> {
public:
    std::int32_t Initialize(const char16_t* configDirectory) override {
        if (!CheckInitialized("Initialize")) return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A null directory is kept as empty, which FilePath turns into "config".
        m_directory = configDirectory != nullptr ? configDirectory : u"";
        return 1;
    }

    std::int32_t GetAccountHistory(AccountHistory* out) override {
        if (out == nullptr) return 0;
        return Read([&](const SettingsPayload& p) { *out = p.history; });
    }

    std::int32_t GetLastAccount(char16_t* buffer) override {
        if (buffer == nullptr) return 0;
        return Read([&](const SettingsPayload& p) {
            // Copies the whole field, zero tail included, so the buffer must hold
            // kSettingsTextCount characters.
            std::memcpy(buffer, p.lastAccount, sizeof p.lastAccount);
        });
    }

    std::int32_t SetLastAccount(const char16_t* account) override {
        if (account == nullptr) return 0;
        // If CopyText answers false, Change writes nothing and returns 0.
        return Change([&](SettingsPayload* p) { return CopyText(p->lastAccount, account); });
    }

    std::int32_t GetProxySettings(ProxySettings* out) override {
        if (out == nullptr) return 0;
        return Read([&](const SettingsPayload& p) { *out = p.proxy; });
    }

    std::int32_t RemoveRole(const char16_t* account) override {
        if (account == nullptr) return 0;
        // Both sides are compared after trimming, so " bob" and "bob " are matched by
        // plat::EqualsI.
        const std::u16string_view wanted = Trimmed(account);
        return Change([&](SettingsPayload* p) {
            AccountHistory& h = p->history;
            int kept = 0;
            // Compacts in place, keeping order: removing B from [A, B, C] leaves [A, C] with count
            // 2.
            for (int i = 0; i < h.count; ++i) {
                if (plat::EqualsI(Trimmed(h.entries[i].account), wanted)) continue;
                if (kept != i) h.entries[kept] = h.entries[i];
                ++kept;
            }
            // Zeroes the vacated slots so no removed account stays in the file.
            for (int i = kept; i < h.count; ++i) std::memset(&h.entries[i], 0, sizeof h.entries[i]);
            h.count = static_cast<std::uint16_t>(kept);
            // Always true, so the file is rewritten even when no entry matched.
            return true;
        });
    }

    std::int32_t AddAccountHistory(const AccountHistoryEntry* entry) override {
        // Checked before the std::u16string copy, which reads up to a terminator.
        if (entry == nullptr || !Terminated(entry->account)) return 0;
        const std::u16string account(entry->account);
        if (Trimmed(account).empty()) return 0;
        return Change([&](SettingsPayload* p) {
            AccountHistory& h = p->history;
            // Only the account text is taken from the caller's entry; every other field of the new
            // entry is zero.
            AccountHistoryEntry fresh{};
            std::memcpy(fresh.account, entry->account, sizeof fresh.account);
            AccountHistoryEntry kept[kAccountHistoryCapacity]{};
            int n = 0;
            // The new entry goes first, so the history runs newest first.
            kept[n++] = fresh;
            // Skips any earlier entry for the same trimmed account and stops at capacity. With 20
            // distinct entries and a new account, the last one falls out.
            for (int i = 0; i < h.count && n < kAccountHistoryCapacity; ++i) {
                if (plat::EqualsI(Trimmed(h.entries[i].account), Trimmed(account))) continue;
                kept[n++] = h.entries[i];
            }
            // Cleared whole before the copy, so slots past n hold zeros.
            std::memset(h.entries, 0, sizeof h.entries);
            std::memcpy(h.entries, kept, sizeof(AccountHistoryEntry) * n);
            h.count = static_cast<std::uint16_t>(n);
            // Nothing else sets the last account: the login window preselects the account
            // it saved last.
            std::memcpy(p->lastAccount, entry->account, sizeof p->lastAccount);
            return true;
        });
    }

    std::int32_t SetProxySettings(const ProxySettings* settings) override {
        // Each text must be terminated, as Decode demands of the stored copy later.
        if (settings == nullptr || !Terminated(settings->address) ||
            !Terminated(settings->user) || !Terminated(settings->password) ||
            !Terminated(settings->domain)) {
            return 0;
        }
        return Change([&](SettingsPayload* p) {
            p->proxy = *settings;
            return true;
        });
    }

    std::int32_t Reserved16() override { return 0; }

    std::int32_t SaveLoginOptions(const LoginOptions* options) override {
        if (options == nullptr || !Terminated(options->screenSize)) return 0;
        return Change([&](SettingsPayload* p) {
            p->loginOptions = *options;
            return true;
        });
    }

    std::int32_t GetLoginOptions(LoginOptions* out) override {
        if (out == nullptr) return 0;
        return Read([&](const SettingsPayload& p) { *out = p.loginOptions; });
    }

    std::int32_t SetMusicEnabled(std::int32_t enabled) override {
        return Change([&](SettingsPayload* p) {
            p->musicEnabled = enabled != 0 ? 1 : 0;
            return true;
        });
    }

    std::int32_t GetMusicEnabled() override {
        // If the read fails, the answer stays 1, the same as the defaults give.
        std::int32_t enabled = 1;
        Read([&](const SettingsPayload& p) { enabled = p.musicEnabled; });
        return enabled;
    }

    std::int32_t SetMusicTrackIndex(std::int32_t index) override {
        return Change([&](SettingsPayload* p) {
            p->musicTrackIndex = index;
            return true;
        });
    }

    std::int32_t GetMusicTrackIndex() override {
        // Likewise 0 when the read fails, as in the defaults.
        std::int32_t index = 0;
        Read([&](const SettingsPayload& p) { index = p.musicTrackIndex; });
        return index;
    }

    std::int32_t Uninitialize() override { return 0; }

private:
    // With no directory set, this gives "<executable directory>\\config\\settings.dat". A relative
    // directory is placed below the executable's directory, and an absolute one is used as is.
    std::u16string FilePath() {
        std::u16string dir = m_directory.empty() ? u"config" : m_directory;
        if (!IsAbsolute(dir)) dir = Join(plat::GetExecutableDirectory(), dir);
        return Join(dir, u"settings.dat");
    }

    // Keeps a damaged file beside the settings file; false when it cannot be kept.
    static bool KeepDamaged(const std::u16string& path) {
        // Tries "path.damaged", then "path.damaged.1" and so on up to ".99". When all 100 names
        // exist, it gives up.
        for (int n = 0; n < 100; ++n) {
            std::u16string copy = path + u".damaged";
            if (n > 0) {
                const std::string digits = std::to_string(n);
                copy += u'.';
                copy.append(digits.begin(), digits.end());
            }
            if (plat::FileExists(copy.c_str())) continue;
            // A failed copy ends the search rather than trying the next name.
            if (!plat::CopyFile(path.c_str(), copy.c_str(), true)) return false;
            // The copy may hold the proxy password, so it is restricted like the settings file.
            plat::MakeFileOwnerOnly(copy.c_str());
            plat::OutputDebugString(u"VabFact[Error]: damaged settings file " + path +
                                    u" kept as " + copy + u"; the defaults replace it\n");
            return true;
        }
        return false;
    }

    // Runs `edit` on the stored payload under the file's lock. A change (edit answers true
    // and `write`) is written back; a damaged file is kept beside and replaced by the
    // defaults (also by a read).
    template <typename Edit>
    std::int32_t Update(bool write, Edit&& edit) {
        if (!CheckInitialized("settings")) return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::u16string path = FilePath();
        // Cuts at the last separator, which FilePath always supplies, so the directory exists
        // before the write.
        if (write) plat::CreateDirectory(path.substr(0, path.find_last_of(u"\\/")).c_str());
        if (write || plat::FileExists(path.c_str())) {
            // A failed restriction blocks a write; a read only logs it and goes on.
            if (!plat::MakeFileOwnerOnly(path.c_str())) {
                plat::OutputDebugString(u"VabFact[Error]: cannot write the settings file " +
                                        path + u"\n");
                if (write) return 0;
            }
        }
        // Stays false when the callback never runs or the edit declines, and Update then answers
        // 0.
        bool answered = false;
        const bool ok = plat::UpdateFileContents(
            path.c_str(), kMaxFileBytes,
            [&](const std::string* current, std::string* next) {
                SettingsPayload p;
                bool damaged = false;
                // A missing or empty file is not damage. The defaults are used, and a read writes
                // nothing.
                if (current == nullptr || current->empty()) {
                    Defaults(&p);
                } else if (!Decode(*current, &p)) {
                    damaged = true;
                    // If the damaged file cannot be kept aside, the update fails rather than
                    // overwrite it.
                    if (!KeepDamaged(path)) return plat::FileUpdate::kFail;
                    Defaults(&p);
                }
                const bool changed = edit(&p);
                answered = changed;
                plat::FileUpdate result = plat::FileUpdate::kKeep;
                // A damaged file is replaced even by a read, so it is kept and reported only once.
                if ((write && changed) || damaged) {
                    *next = Encode(p);
                    result = plat::FileUpdate::kReplace;
                }
                // The payload may hold the proxy password, so the stack copy is wiped before the
                // callback returns.
                plat::Wipe(&p, sizeof p);
                return result;
            });
        // A read answers 1 whenever the update succeeded; a change also needs the edit's true.
        return ok && answered ? 1 : 0;
    }

    template <typename Get>
    std::int32_t Read(Get&& get) {
        // The getter cannot refuse, so a read's answer depends only on the file.
        return Update(false, [&](SettingsPayload* p) {
            get(*p);
            return true;
        });
    }

    template <typename Edit>
    std::int32_t Change(Edit&& edit) {
        // The file is written only when the edit answers true, or when it was damaged.
        return Update(true, edit);
    }

    // Serialises this store's own operations; other stores and processes meet at the file's update
    // lock instead.
    std::mutex m_mutex;
    std::u16string m_directory;
};

}  // namespace

IComponent* CreateSettingsStore() {
    return CreateComponentInstance<CSettingsStore>();
}
