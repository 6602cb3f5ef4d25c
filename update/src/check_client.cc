#include "update/check_client.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <vector>

#include "framework/bounded_string.h"
#include "framework/config_access.h"
#include "framework/event_source.h"
#include "framework/factory_loader.h"
#include "framework/file_hash.h"
#include "framework/file_helpers.h"
#include "framework/hex_text.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/path_helpers.h"
#include "framework/registry.h"
#include "framework/string_helpers.h"
#include "framework/vabel_ptr.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/file.h"
#include "update/download_url.h"
#include "update/file_check.h"

namespace {

constexpr int kHexCount = 2 * kFileHashDigestBytes + 1;
constexpr char16_t kDefaultCheckTool[] = u"repair.exe";
constexpr char16_t kDefaultGamePath[] = u"..\\";

// The process's one instance; cleared when it ends.
CCheckcore* g_pShared = nullptr;

// A host may exit, or unload the library, with the component never released and a check
// begun by CheckAutoListFile still hashing: its workers must be stopped before OpenSSL's exit
// handler and the factory module's destructors run. Exit handlers run in the reverse order
// of their registration, whether the library was linked at start or loaded later, so this
// one is registered once the workers' MD5 components exist (the factory module is loaded)
// and OpenSSL has registered its own handler. A library unloaded runs it too.
void StopSharedThreads() {
    if (g_pShared != nullptr) g_pShared->StopThreads();
}

void StopThreadsAtExitFromNowOn() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        // A fetch registers OpenSSL's handler too, but on whichever thread fetches first:
        // here it is sure to come before ours.
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        std::atexit(StopSharedThreads);
    });
}

// 1 when text, blanks around it aside, is 32 hexadecimal digits.
int IsMd5Text(const char16_t* text) {
    char16_t trimmed[kCheckMd5Count];
    if (TrimSpaces(text, trimmed, kCheckMd5Count) != 2 * kFileHashDigestBytes) return 0;
    for (int i = 0; i < 2 * kFileHashDigestBytes; ++i) {
        const char16_t c = trimmed[i];
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                         (c >= u'A' && c <= u'F');
        if (!hex) return 0;
    }
    return 1;
}

// 1 when url is "http://" (any case) with a host and a "/" after it.
int IsHttpUrlWithHost(const char16_t* url) {
    if (url == nullptr || StringFindNoCase(url, u"http://") != url) return 0;
    std::u16string host;
    std::u16string path;
    std::uint16_t port = kDefaultHttpPort;
    // Only a check: the split is logged when the address is used.
    return SplitDownloadUrlString(nullptr, url, &host, &path, &port);
}

// "<module folder>\<name>", where the repair tool lives; false when it does not fit.
bool RepairToolPath(const char16_t* name, char16_t (&path)[kCheckNameCount]) {
    return StringFormat(path, kCheckNameCount, 0, u"%s\\%s", GetModuleDir(), name) != 0;
}

}  // namespace

CCheckcore::CCheckcore() = default;

CCheckcore::~CCheckcore() {
    CCheckcore::Uninitialize();
    if (g_pShared == this) g_pShared = nullptr;
}

IComponent* CCheckcore::CreateShared() {
    if (g_pShared != nullptr) return static_cast<ICheckClient*>(g_pShared);
    CCheckcore* created = nullptr;
    try {
        created = new (std::nothrow) CCheckcore();
    } catch (...) {
        created = nullptr;
    }
    if (created == nullptr) return nullptr;
    g_pShared = created;
    IComponent* component = static_cast<ICheckClient*>(created);
    IComponentFactory* factory = GetComponentFactory();
    if (factory == nullptr) {
        char16_t registryPath[kFactoryPathCapacity] = {};
        CopyRegistryPath(registryPath, kFactoryPathCapacity);
        CreateFactory(registryPath, FactoryLoader::kHandedOverFirst);
        factory = GetComponentFactory();
    }
    if (factory != nullptr) factory->RegisterSharedComponent(CID_CHECK_CORE, component);
    return component;
}

IComponent* CreateCheckcore() {
    return CCheckcore::CreateShared();
}

void CCheckcore::SetUpdate(IUpdate* update) {
    VABEL_GUARDED_CALL();
    if (update == nullptr && m_pManager != nullptr) {
        // The core goes: its download must not report to it any more.
        if (m_nTaskId > 0) m_pManager->CancelTask(m_nTaskId);
        ReleaseManager();
    }
    m_pUpdate = update;
}

std::int32_t CCheckcore::SetParams(std::int32_t flags, const char16_t* listUrl,
                                   const char16_t* listMd5, const char16_t* repairUrl,
                                   const char16_t* repairMd5) {
    VABEL_GUARDED_CALL(0);
    if (listUrl == nullptr || listMd5 == nullptr || repairUrl == nullptr ||
        repairMd5 == nullptr || flags == 0) {
        return 0;
    }
    const char16_t* refusal = nullptr;
    if (!IsLengthBelow(listUrl, kCheckUrlCount) || !IsLengthBelow(repairUrl, kCheckUrlCount) ||
        !IsLengthBelow(listMd5, kCheckMd5Count) || !IsLengthBelow(repairMd5, kCheckMd5Count)) {
        refusal = u"a text does not fit";
    } else if (!IsMd5Text(listMd5) || !IsMd5Text(repairMd5)) {
        refusal = u"an MD5 text is not 32 hexadecimal digits";
    } else if (!IsHttpUrlWithHost(listUrl) || !IsHttpUrlWithHost(repairUrl)) {
        refusal = u"an address is not http with a host";
    } else if (!IsPlainFileName(UrlFileName(listUrl).c_str())) {
        refusal = u"the check list's name is not a plain file name";
    } else {
        CCommonConfigRef config;
        char16_t tool[kCheckNameCount] = {};
        if (!GetCommonConfigString(u"checkclient", u"checktoolname", tool, kCheckNameCount,
                                   kDefaultCheckTool)) {
            StringCopy(tool, kCheckNameCount, kDefaultCheckTool);
        }
        const std::u16string name = UrlFileName(repairUrl);
        if (!IsPlainFileName(name.c_str()) || !IsSameTextNoCase(name.c_str(), tool)) {
            refusal = u"the repair tool's name is not the configured tool";
        }
    }
    if (refusal != nullptr) {
        LogError(u"[CheckClient][CCheckClient::SetParams]refused: %s", refusal);
        return 0;
    }
    StopBegun();
    m_nListCheck = flags & 1;
    m_nAutoCheck = (flags >> 1) & 1;
    StringCopy(m_szListUrl, kCheckUrlCount, listUrl);
    StringCopy(m_szListMd5, kCheckMd5Count, listMd5);
    StringCopy(m_szRepairUrl, kCheckUrlCount, repairUrl);
    StringCopy(m_szRepairMd5, kCheckMd5Count, repairMd5);
    return 1;
}

void CCheckcore::HashToHex(const char16_t* path, char16_t* hex) {
    std::uint8_t digest[kFileHashDigestBytes] = {};
    TVabelPtr<IFileHash> md5;
    if (md5.Get() != nullptr) md5->HashFile(digest, path);
    BinaryData2HexString(digest, kFileHashDigestBytes, hex, kHexCount);
}

std::int32_t CCheckcore::CheckAutoListFile() {
    VABEL_GUARDED_CALL(0);
    StopBegun();
    const std::u16string name = UrlFileName(m_szListUrl);
    char16_t gamePath[kCheckNameCount] = {};
    {
        CCommonConfigRef config;
        if (!GetCommonConfigString(u"checkclient", u"gamepath", gamePath, kCheckNameCount,
                                   kDefaultGamePath)) {
            StringCopy(gamePath, kCheckNameCount, kDefaultGamePath);
        }
    }
    char16_t path[kCheckNameCount] = {};
    StringFormat(path, kCheckNameCount, 0, u"%s\\%s%s", GetModuleDir(), gamePath, name.c_str());
    NormalizePath(path, kCheckNameCount);
    GetFileNamePart(path, m_szListName, kCheckNameCount);
    GetParentPath(path, m_szListFolder, kCheckListFolderCount);
    if (!IsFileExist(path, 0)) {
        LogError(u"[CheckClient][CCheckClient::CheckAutoListFile]autolist:%s不存在", path);
        return 0;
    }
    char16_t hex[kHexCount] = {};
    DigestList(path, hex);
    if (IsSameTextNoCase(hex, m_szListMd5)) return 1;
    StopBegun();
    LogError(u"[CheckClient][CCheckClient::CheckAutoListFile]autolist:%s错误，MD5 = %s", path, hex);
    DeleteFileForce(path);
    return 0;
}

const char16_t* CCheckcore::Check(std::int32_t request) {
    VABEL_GUARDED_CALL(nullptr);
    const char16_t* broken = nullptr;
    if (request == 0 && m_nListCheck != 0) {
        broken = CheckList(0, kCheckListSectionKey, 0);
    } else if (request == 1 && m_nAutoCheck != 0) {
        broken = CheckList(1, kAutoCheckSectionKey, 1);
    }
    return broken;
}

namespace {

// The list file's identity; false when it cannot be opened.
bool IdentifyFile(const char16_t* path, plat::ByHandleFileInformation* info) {
    const plat::HANDLE file = plat::CreateFile(path, plat::GENERIC_READ, plat::OPEN_EXISTING);
    if (file == plat::INVALID_HANDLE_VALUE) return false;
    const bool ok = plat::GetFileInformationByHandle(file, info);
    plat::CloseHandle(file);
    return ok;
}

// The 16 bytes of a digest the parser gave (32 hexadecimal digits, checked by it).
void DigestBytes(std::u16string_view md5, std::uint8_t* out) {
    // A digit's low four bits, and nine more for a letter (0x41-0x46, 0x61-0x66).
    auto nibble = [](char16_t c) { return static_cast<std::uint8_t>((c & 0xF) + (c >> 6) * 9); };
    for (int i = 0; i < kFileHashDigestBytes; ++i) {
        const std::size_t at = static_cast<std::size_t>(2 * i);
        out[i] = at + 1 < md5.size()
                     ? static_cast<std::uint8_t>(nibble(md5[at]) << 4 | nibble(md5[at + 1]))
                     : 0;
    }
}

// A file time (100 ns since 1601) in milliseconds since 1970.
std::int64_t UnixMillisOf(std::uint64_t fileTime) {
    constexpr std::int64_t kEpochDelta = 116444736000000000ll;  // 1601 -> 1970
    return (static_cast<std::int64_t>(fileTime) - kEpochDelta) / 10000;
}

// True when the list was written or changed long enough before `parsedAt` that a later change
// shows in its times, whatever their step. A time after parsedAt (a clock set back) is never
// long enough.
bool SettledBefore(const plat::ByHandleFileInformation& identity, std::int64_t parsedAt) {
    const std::int64_t latest = std::max(UnixMillisOf(identity.ftLastWriteTime),
                                         UnixMillisOf(identity.ftCreationTime));
    return parsedAt - latest >= kCheckListRacyMillis;
}

bool SameFile(const plat::ByHandleFileInformation& a, const plat::ByHandleFileInformation& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow &&
           a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           a.ftLastWriteTime == b.ftLastWriteTime && a.ftCreationTime == b.ftCreationTime;
}

// The most entries a list of `bytes` can hold: the shortest entry line is a one-character
// quoted name and 32 digits (35 bytes), and lines are apart by at least one byte.
std::size_t MostEntriesOf(std::uint64_t bytes) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(bytes, 1u << 30) + 1) / 36 + 1;
}

// Hands the parser's entries to the check as they come.
class StreamingSink final : public ICheckEntrySink {
public:
    explicit StreamingSink(FileCheckStream* stream) : m_stream(stream) {}

    bool OnCheckEntry(std::u16string_view path, std::u16string_view md5,
                      std::int32_t size) override {
        if (m_refused) return false;
        std::uint8_t expected[kFileHashDigestBytes];
        DigestBytes(md5, expected);
        if (!m_stream->Add(path, expected, size)) {
            m_overflowed = true;
            return false;
        }
        return true;
    }
    void OnRefusedEntry() override {
        // The answer is the refused entry: hashing can stop.
        m_refused = true;
        m_stream->Stop();
    }
    bool overflowed() const { return m_overflowed; }

private:
    FileCheckStream* m_stream;
    bool m_overflowed = false;
    bool m_refused = false;
};

// The list's bytes from an open file, for CheckListBlocks.
CheckListBlocks::Reader FileReader(plat::HANDLE file) {
    return [file](std::uint8_t* buffer, std::size_t capacity) -> std::int64_t {
        std::uint32_t got = 0;
        if (!plat::ReadFile(file, buffer, static_cast<std::uint32_t>(capacity), &got)) return -1;
        return got;
    };
}

// An MD5 digest in the making, through OpenSSL.
class Md5Digest {
public:
    Md5Digest()
        : m_md5(EVP_MD_fetch(nullptr, "MD5", nullptr)), m_context(EVP_MD_CTX_new()) {
        m_ok = m_md5 != nullptr && m_context != nullptr &&
               EVP_DigestInit_ex(m_context, m_md5, nullptr) == 1;
    }
    ~Md5Digest() {
        EVP_MD_CTX_free(m_context);
        EVP_MD_free(m_md5);
    }
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    bool ok() const { return m_ok; }
    bool Update(const std::uint8_t* data, std::size_t size) {
        return m_ok && EVP_DigestUpdate(m_context, data, size) == 1;
    }
    bool Final(std::uint8_t* digest) {
        unsigned int length = 0;
        return m_ok && EVP_DigestFinal_ex(m_context, digest, &length) == 1 &&
               length == static_cast<unsigned int>(kFileHashDigestBytes);
    }

private:
    EVP_MD* m_md5;
    EVP_MD_CTX* m_context;
    bool m_ok = false;
};

}  // namespace

// A check begun: the workers hash the entries of the list's section as the parse hands them
// over; FinishCheck joins them and gives the answer.
struct CCheckcore::BegunCheck {
    std::int32_t request = -1;
    const char16_t* sectionKey = nullptr;
    std::int32_t value = 0;
    std::u16string path;  // folder\name
    bool identified = false;
    plat::ByHandleFileInformation identity{};
    std::int64_t identifiedAt = 0;
    // Made before the stream and gone after it: its workers use them.
    std::vector<std::unique_ptr<TVabelPtr<IFileHash>>> owned;
    std::vector<IFileHash*> hashers;
    std::unique_ptr<FileCheckStream> stream;
    std::unique_ptr<StreamingSink> sink;
    // What the parse would have posted to the progress window: posted by the Check that
    // takes the check up, never for a list refused.
    std::u16string progress;
};

void CCheckcore::MakeHashers(std::size_t most,
                             std::vector<std::unique_ptr<TVabelPtr<IFileHash>>>* owned,
                             std::vector<IFileHash*>* hashers) {
    int workers = 0;
    {
        CCommonConfigRef config;
        workers = HashWorkerCount(GetCommonConfigInt(u"checkclient", u"hashworkers", 0));
    }
    if (static_cast<std::size_t>(workers) > most) workers = most == 0 ? 1 : static_cast<int>(most);
    // One MD5 component per worker, made here on the calling thread.
    for (int i = 0; i < workers; ++i) {
        owned->push_back(std::make_unique<TVabelPtr<IFileHash>>());
        hashers->push_back(owned->back()->Get());
    }
}

std::u16string CCheckcore::ListPath() const {
    std::u16string path = m_szListFolder;
    path += u'\\';
    path += m_szListName;
    return path;
}

bool CCheckcore::Identify(const std::u16string& path, plat::HANDLE file,
                          plat::ByHandleFileInformation* identity) {
    if (m_identify) return m_identify(path.c_str(), identity);
    if (file != plat::INVALID_HANDLE_VALUE) return plat::GetFileInformationByHandle(file, identity);
    return IdentifyFile(path.c_str(), identity);
}

void CCheckcore::DigestList(const char16_t* path, char16_t* hex) {
    std::uint8_t digest[kFileHashDigestBytes] = {};
    Md5Digest md5;
    const plat::HANDLE file = plat::CreateFile(path, plat::GENERIC_READ, plat::OPEN_EXISTING);
    if (file != plat::INVALID_HANDLE_VALUE && md5.ok()) {
        CheckListBlocks blocks(FileReader(file),
                               [&md5](const std::uint8_t* data, std::size_t size) {
                                   return md5.Update(data, size);
                               });
        // With the list check alone on, the check that follows a good digest begins here: its
        // workers hash the files while the list is read and digested, and Check(0) takes up
        // what was begun. The list is read once for both. With the auto check on too, the
        // caller may ask either section next (the launch window asks the auto check's), so
        // nothing is begun that might be stopped unused.
        if (m_nListCheck != 0 && m_nAutoCheck == 0) {
            const std::u16string listed = ListPath();
            plat::ByHandleFileInformation identity{};
            const bool identified = Identify(listed, file, &identity);
            m_begun = BeginCheck(0, kCheckListSectionKey, 0, listed, &blocks, identified,
                                 identity);
        }
        if (!blocks.Drain() || !md5.Final(digest)) std::memset(digest, 0, sizeof digest);
    }
    if (file != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(file);
    BinaryData2HexString(digest, kFileHashDigestBytes, hex, kHexCount);
}

void CCheckcore::StopBegun() {
    if (!m_begun) return;
    m_begun.reset();  // its stream stops and joins its workers
    m_parser.FreeCheckFiles();
}

void CCheckcore::StopThreads() {
    StopBegun();
}

const char16_t* CCheckcore::CheckList(std::int32_t request, const char16_t* sectionKey,
                                      std::int32_t value) {
    std::u16string path = ListPath();
    if (std::unique_ptr<BegunCheck> begun = std::move(m_begun)) {
        // Begun with the list's digest: taken up for the same request on the same file,
        // unchanged since.
        plat::ByHandleFileInformation identity{};
        const bool identified = Identify(path, plat::INVALID_HANDLE_VALUE, &identity);
        if (begun->request == request && begun->path == path && begun->identified &&
            identified && SameFile(begun->identity, identity)) {
            return FinishCheck(std::move(begun));
        }
        begun.reset();
        m_parser.FreeCheckFiles();
    }
    // Identified before the parse: a change during the parse is seen by the next Check.
    const plat::HANDLE file = plat::CreateFile(path.c_str(), plat::GENERIC_READ,
                                               plat::OPEN_EXISTING);
    plat::ByHandleFileInformation identity{};
    const bool identified = Identify(path, file, &identity);
    if (m_plan.valid && identified && m_plan.request == request && m_plan.path == path &&
        SameFile(m_plan.identity, identity)) {
        if (file != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(file);
        // The progress window hears what the parse of this plan posted, as at every check.
        m_parser.PostHeldProgress(m_plan.progress);
        return CheckPlanned();
    }
    CheckListBlocks blocks(FileReader(file));
    if (file == plat::INVALID_HANDLE_VALUE) {
        LogError(u"[CParseList::ParseCheckList]_Error to open file list %s", path.c_str());
    }
    std::unique_ptr<BegunCheck> begun =
        BeginCheck(request, sectionKey, value, path,
                   file != plat::INVALID_HANDLE_VALUE ? &blocks : nullptr, identified, identity);
    if (file != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(file);
    return FinishCheck(std::move(begun));
}

std::unique_ptr<CCheckcore::BegunCheck> CCheckcore::BeginCheck(
    std::int32_t request, const char16_t* sectionKey, std::int32_t value,
    const std::u16string& path, ICheckListLines* lines, bool identified,
    const plat::ByHandleFileInformation& identity) {
    auto begun = std::make_unique<BegunCheck>();
    begun->request = request;
    begun->sectionKey = sectionKey;
    begun->value = value;
    begun->path = path;
    begun->identified = identified;
    begun->identity = identity;
    begun->identifiedAt = plat::UnixTimeMillis();
    m_plan = CheckPlan();
    ++m_nListParses;

    // The files are hashed while the list is read: each entry goes to the workers as the
    // parse reads it, so that the hashing does not wait for the list's end.
    const std::uint64_t listBytes =
        identified ? (std::uint64_t{identity.nFileSizeHigh} << 32 | identity.nFileSizeLow) : 0;
    const std::size_t most = MostEntriesOf(listBytes);
    MakeHashers(most, &begun->owned, &begun->hashers);
    StopThreadsAtExitFromNowOn();
    begun->stream = std::make_unique<FileCheckStream>(
        m_szListFolder, begun->hashers, most,
        static_cast<std::size_t>(std::min<std::uint64_t>(listBytes, 1u << 30)));
    begun->sink = std::make_unique<StreamingSink>(begun->stream.get());
    m_parser.SetEntrySink(begun->sink.get());
    m_parser.HoldProgress(&begun->progress);
    m_parser.ParseCheckListLines(lines, sectionKey, value);
    m_parser.HoldProgress(nullptr);
    m_parser.SetEntrySink(nullptr);
    return begun;
}

const char16_t* CCheckcore::FinishCheck(std::unique_ptr<BegunCheck> begun) {
    FileCheckStream& stream = *begun->stream;
    const bool overflowed = begun->sink->overflowed();
    if (overflowed) {
        // The list holds more than its size allowed when it was identified (it changed in
        // between): it is read again, whole, and checked after.
        stream.Stop();
        LogInfo(u"[CCheckcore::CheckList]%s changed while it was read; read again",
                begun->path.c_str());
        const plat::HANDLE file = plat::CreateFile(begun->path.c_str(), plat::GENERIC_READ,
                                                   plat::OPEN_EXISTING);
        CheckListBlocks blocks(FileReader(file));
        m_parser.HoldProgress(&begun->progress);
        m_parser.ParseCheckListLines(file != plat::INVALID_HANDLE_VALUE ? &blocks : nullptr,
                                     begun->sectionKey, begun->value);
        m_parser.HoldProgress(nullptr);
        if (file != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(file);
    }
    // One check, one parse's messages, whether the parse was begun with the list's digest or
    // by this check.
    m_parser.PostHeldProgress(begun->progress);

    FileCheckResult checked;
    bool streamed = false;
    std::vector<std::u16string> refused;
    m_parser.GetRefusedEntries(&refused);
    if (!refused.empty()) {
        stream.Stop();
        m_plan.hasRefused = true;
        m_plan.refused = refused.front();
    } else if (!overflowed) {
        checked = stream.Finish();
        streamed = true;
        stream.TakeEntries(&m_plan.text, &m_plan.entries);
    } else {
        // Straight from the parse's entries, in the list's order: no map of strings, no sort.
        std::vector<CParseList::ListedEntry> listed;
        m_parser.TakeListedEntries(&m_plan.text, &listed);
        const std::u16string_view text = m_plan.text;
        m_plan.entries.resize(listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            FileCheckEntry& entry = m_plan.entries[i];
            entry.relativePath = text.substr(listed[i].at, listed[i].length);
            DigestBytes(text.substr(listed[i].at + listed[i].length, 32), entry.expected);
            entry.listedSize = listed[i].size;
        }
    }
    // The plan holds what the check needs: the parser's copy goes.
    m_parser.FreeCheckFiles();
    m_plan.request = begun->request;
    m_plan.path = std::move(begun->path);
    m_plan.identity = begun->identity;
    m_plan.progress = std::move(begun->progress);
    // A list rewritten after it was identified, within the tick of its times, would look the
    // same: such a plan serves this check only.
    m_plan.valid = begun->identified && SettledBefore(begun->identity, begun->identifiedAt);
    begun.reset();
    if (streamed) return Report(checked);
    return CheckPlanned();
}

const char16_t* CCheckcore::CheckPlanned() {
    if (m_plan.hasRefused) {
        // A refused entry cannot be checked, so it cannot count as intact.
        m_broken = m_plan.refused;
        LogError(u"[CCheckcore::CheckFileCore] file %s broken: its check list entry is refused",
                 m_broken.c_str());
        LogInfo(u"[CCheckcore::CheckFileList]out lpBrokenFile=%s", m_broken.c_str());
        return m_broken.c_str();
    }
    const std::vector<FileCheckEntry>& entries = m_plan.entries;
    std::vector<std::unique_ptr<TVabelPtr<IFileHash>>> owned;
    std::vector<IFileHash*> hashers;
    MakeHashers(entries.size(), &owned, &hashers);
    if (m_plan.order.size() != entries.size()) m_plan.order = FileCheckOrder(entries);
    return Report(CheckFilesInParallel(m_szListFolder, entries, hashers, &m_plan.order));
}

const char16_t* CCheckcore::Report(const FileCheckResult& checked) {
    m_broken.clear();
    const char16_t* result = nullptr;
    if (checked.brokenIndex >= 0) {
        m_broken = m_plan.entries[static_cast<std::size_t>(checked.brokenIndex)].relativePath;
        char16_t hex[kHexCount] = {};
        BinaryData2HexString(checked.digest, kFileHashDigestBytes, hex, kHexCount);
        LogError(u"[CCheckcore::CheckFileCore] file %s broken md5 %s", m_broken.c_str(), hex);
        result = m_broken.c_str();
    }
    LogInfo(u"[CCheckcore::CheckFileList]out lpBrokenFile=%s",
            result != nullptr ? result : u"(null)");
    return result;
}

std::int32_t CCheckcore::CheckRepairEXE() {
    VABEL_GUARDED_CALL(0);
    const std::u16string name = UrlFileName(m_szRepairUrl);
    StringCopy(m_szRepairName, kCheckNameCount, name.c_str());
    char16_t path[kCheckNameCount] = {};
    RepairToolPath(m_szRepairName, path);
    NormalizePath(path, kCheckNameCount);
    GetParentPath(path, m_szRepairFolder, kCheckRepairFolderCount);
    if (!IsFileExist(path, 0)) {
        LogError(u"[CheckClient][CCheckClient::CheckRepairEXE]repair:%s不存在", path);
        return 0;
    }
    char16_t hex[kHexCount] = {};
    HashToHex(path, hex);
    if (IsSameTextNoCase(hex, m_szRepairMd5)) return 1;
    LogError(u"[CheckClient][CCheckClient::CheckRepairEXE]repair:%s错误，MD5 = %s", path, hex);
    DeleteFileForce(path);
    return 0;
}

std::int32_t CCheckcore::DownloadRepairEXE() {
    VABEL_GUARDED_CALL(0);
    if (IsBlankText(m_szRepairFolder)) {
        LogError(u"[CheckClient][CCheckClient::DownloadRepairEXE]repair:%s不存在",
                 m_szRepairFolder);
        return 0;
    }
    if (IsBlankText(m_szRepairUrl)) {
        LogError(u"[CheckClient][CCheckClient::DownloadRepairEXE]repair URL为空");
        return 0;
    }
    char16_t path[kCheckNameCount] = {};
    if (RepairToolPath(m_szRepairName, path) &&
        IsFileExist(path, 0)) {
        DeleteFileForce(path);
    }
    if (m_pManager == nullptr) {
        if (!CreateChildComponentById(&m_pManager, CID_DOWNLOAD_MANAGER, nullptr)) {
            m_pManager = nullptr;
        } else {
            EventSourceOf(m_pManager)->Advise(static_cast<IDownloadTaskSink*>(this), 0);
        }
    }
    if (m_pParams != nullptr) ReleaseChildComponent(&m_pParams);
    if (!CreateChildComponentById(&m_pParams, CID_DOWNLOAD_PARAM, nullptr)) m_pParams = nullptr;
    if (m_pManager != nullptr && m_pParams != nullptr) {
        std::u16string host;
        std::u16string serverPath;
        std::uint16_t port = kDefaultHttpPort;
        SplitDownloadUrlString(u"CFreshUiProxy", m_szRepairUrl, &host, &serverPath, &port);
        auto record = std::make_unique<DownloadParamRecord>();
        BuildRepairParamRecord(record.get(), host, serverPath, port, m_szRepairFolder);
        m_pParams->SetParameters(record.get());
        m_pManager->SetTaskParameters(kCheckDownloadTask, m_pParams);
    }
    if (m_pManager == nullptr) return 0;
    m_nTaskId = m_pManager->StartDownload(kCheckDownloadTask, m_szRepairName, -1, 0, 4, 1);
    return m_nTaskId;
}

void CCheckcore::ReleaseManager() {
    if (m_pManager == nullptr) return;
    EventSourceOf(m_pManager)->Unadvise(static_cast<IDownloadTaskSink*>(this));
    ReleaseChildComponent(&m_pManager);
    m_nTaskId = 0;
}

std::int32_t CCheckcore::Uninitialize() {
    StopBegun();
    if (m_pParams != nullptr) ReleaseChildComponent(&m_pParams);
    if (m_pManager != nullptr && m_nTaskId > 0) m_pManager->CancelTask(m_nTaskId);
    ReleaseManager();
    return 0;
}

void CCheckcore::OnDownloadSuccess(std::int32_t /*taskId*/, const void* record) {
    VABEL_GUARDED_CALL();
    ReleaseManager();
    if (record == nullptr || m_pUpdate == nullptr) return;
    const std::u16string file =
        GetRecordText(record, offsetof(DownloadTaskRecord, fileNames), kDownloadNameCount);
    if (!IsSameTextNoCase(m_szRepairName, file.c_str())) return;
    if (CheckRepairEXE()) {
        // The fetched copy is a new file without the execute permission the old one had.
        char16_t path[kCheckNameCount] = {};
        if (RepairToolPath(m_szRepairName, path) &&
            !plat::MarkProgramFile(path)) {
            LogError(u"[CheckClient][CCheckClient::OnDownloadSuccess]repair:%s cannot be made a "
                     u"program, error %d",
                     path, static_cast<std::int32_t>(plat::GetLastError()));
        }
        m_pUpdate->OnDownloadRepairEXESuccess();
    } else {
        m_pUpdate->OnRepairEXEFail(kRepairDigestMismatch);
    }
}

void CCheckcore::OnDownloadError(std::int32_t /*taskId*/, std::int32_t code) {
    VABEL_GUARDED_CALL();
    ReleaseManager();
    if (m_pUpdate == nullptr) return;
    LogError(u"[CheckClient][CCheckClient::OnDownloadError]%d", code);
    m_pUpdate->OnRepairEXEFail(code);
}

void CCheckcore::OnDownloadProgress(std::int32_t /*taskId*/, std::uint32_t total,
                                    std::uint32_t done, std::int32_t, std::int32_t) {
    VABEL_GUARDED_CALL();
    if (m_pUpdate == nullptr || total == 0 || done == 0) return;
    // In 64 bits: done x 100 overflows 32 bits above 42 MB. The core shows 1 to 99 while
    // the download runs; the end comes with the success.
    const std::uint64_t percent = static_cast<std::uint64_t>(done) * 100u / total;
    if (percent < 1 || percent > 99) return;
    m_pUpdate->OnRepairEXEProgress(static_cast<std::uint32_t>(percent));
}
