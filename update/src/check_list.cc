#include "update/check_list.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "framework/bounded_string.h"
#include "framework/component_ids.h"
#include "framework/log_client.h"
#include "framework/string_helpers.h"
#include "framework/text_split.h"
#include "plat/clock.h"
#include "plat/file.h"
#include "plat/ids.h"
#include "plat/text.h"
#include "plat/window.h"

namespace {

constexpr char16_t kQuote[] = u"\"";
constexpr char16_t kBlank[] = u" ";
constexpr char16_t kVFSMarker[] = u"_VFSList";
constexpr char16_t kChunkMarker[] = u"_ChunkList";
constexpr char16_t kProgressFormat[] = u"正在读取文件信息:%s";
constexpr char16_t kReplacementChar = 0xFFFD;

// More pieces than any valid line has, so that a count says the line's true shape.
constexpr int kMaxPieces = 8;
// Fields of the part after the names.
constexpr int kMaxFields = 12;

constexpr char16_t kWhereList[] = u"ParseCheckList";
constexpr char16_t kWhereVFS[] = u"ParseVFSList";
constexpr char16_t kWhereChunk[] = u"ParseChunkList";

// A character lower-cased, with no call for ASCII.
char16_t LowerUnit(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    return plat::CharLower(c);
}

// True when a character outside quotes equals c, case aside.
bool HasUnquotedCharNoCase(const char16_t* line, char16_t c) {
    const char16_t lower = LowerUnit(c);
    bool quoted = false;
    for (const char16_t* p = line; *p != u'\0'; ++p) {
        if (*p == u'"') {
            quoted = !quoted;
        } else if (!quoted && LowerUnit(*p) == lower) {
            return true;
        }
    }
    return false;
}

bool IsHexUnit(char16_t c) {
    // A digit, or a letter whose lower case (bit 0x20 set) is a to f.
    return static_cast<char16_t>(c - u'0') < 10 || static_cast<char16_t>((c | 0x20) - u'a') < 6;
}

bool StartsWith(const char16_t* text, char16_t c) {
    return text != nullptr && text[0] == c;
}

// Cuts a trimmed line at quotes. Returns the piece count, 0 when the line does not start with
// a quote (its first name would not be quoted).
int CutAtQuotes(char16_t* trimmed, char16_t** pieces) {
    if (!StartsWith(trimmed, u'"')) return 0;
    return SplitText(trimmed, kQuote, pieces, kMaxPieces, 0);
}

// Checks a name and trims it when asked; the reason when it is refused, else null.
const char16_t* CheckName(char16_t* name, bool trim) {
    if (trim) TrimSpaces(name, name, kCheckListLineCount);
    const char16_t* reason = nullptr;
    return IsCheckListNameSafe(name, &reason) ? nullptr : reason;
}

}  // namespace

// ---- the line rules ---------------------------------------------------------------------

int IsCheckListNameSafe(const char16_t* name, const char16_t** reason) {
    // One pass for every rule (each entry of a long list comes here): the length, whether the
    // name is all blanks, and the first component rule it breaks; the reasons then rank as
    // the rules do.
    std::size_t length = 0;
    bool blank = true;
    const char16_t* broken = nullptr;
    // Components are separated by either slash; one of only dots and blanks with two dots
    // or more climbs (Windows drops trailing dots and blanks of a component).
    int dots = 0;
    bool onlyDots = true;
    for (const char16_t* p = name != nullptr ? name : u"";; ++p, ++length) {
        const char16_t c = *p;
        if (broken == nullptr) {
            if (c == u'\0' || c == u'\\' || c == u'/') {
                if (onlyDots && dots >= 2) broken = u"name climbs out of the client directory";
                dots = 0;
                onlyDots = true;
            } else if (c == u':') {
                broken = u"absolute name";
            } else if (c == kReplacementChar) {
                broken = u"name not valid in the code page";
            } else if (c == u'.') {
                ++dots;
            } else if (c != u' ') {
                onlyDots = false;
            }
        }
        if (c == u'\0') break;
        if (c != u' ') blank = false;
    }
    const char16_t* why = nullptr;
    if (blank) {
        why = u"blank name";
    } else if (length >= static_cast<std::size_t>(kCheckListNameCount)) {
        why = u"name too long";
    } else if (name[0] == u'\\' || name[0] == u'/') {
        why = u"absolute name";
    } else {
        why = broken;
    }
    if (reason != nullptr) *reason = why;
    return why == nullptr ? 1 : 0;
}

int NormalizeCheckListDigest(char16_t* digest) {
    if (digest == nullptr) return 0;
    // The file check reads digests with an optional "0x" or "0X" in front.
    const int skip = (digest[0] == u'0' && (digest[1] == u'x' || digest[1] == u'X')) ? 2 : 0;
    const char16_t* digits = digest + skip;
    int n = 0;
    for (; digits[n] != u'\0'; ++n) {
        if (!IsHexUnit(digits[n]) || n >= kCheckListDigestLength) return 0;
    }
    if (n != kCheckListDigestLength) return 0;
    for (int i = 0; i <= n; ++i) digest[i] = digits[i];
    StringToLower(digest);
    return 1;
}

int ParseCheckListNumber(const char16_t* text, int emptyIsZero, std::int32_t* out) {
    if (text == nullptr || out == nullptr) return 0;
    if (text[0] == u'\0') {
        if (emptyIsZero == 0) return 0;
        *out = 0;
        return 1;
    }
    std::int64_t value = 0;
    for (const char16_t* p = text; *p != u'\0'; ++p) {
        if (*p < u'0' || *p > u'9') return 0;
        value = value * 10 + (*p - u'0');
        if (value > std::numeric_limits<std::int32_t>::max()) return 0;
    }
    *out = static_cast<std::int32_t>(value);
    return 1;
}

int HasCheckListMarker(const char16_t* line, const char16_t* marker) {
    if (line == nullptr || marker == nullptr) return 0;
    // Nearly no line has the marker's first character outside quotes: those are answered by
    // one pass that copies nothing.
    if (marker[0] != u'\0' && marker[0] != u'"' && !HasUnquotedCharNoCase(line, marker[0])) {
        return 0;
    }
    // The unquoted parts, each followed by a quote so that no marker spans two of them; on
    // the stack for a line of the list's length.
    char16_t room[2 * kCheckListLineCount];
    std::size_t length = 0;
    bool quoted = false;
    for (const char16_t* p = line; *p != u'\0' && length + 1 < std::size(room); ++p) {
        if (*p == u'"') {
            if (!quoted) room[length++] = u'"';
            quoted = !quoted;
        } else if (!quoted) {
            room[length++] = *p;
        }
    }
    if (length + 1 < std::size(room)) {
        room[length] = u'\0';
        return StringFindNoCase(room, marker) != nullptr ? 1 : 0;
    }
    std::u16string outside;
    quoted = false;
    for (const char16_t* p = line; *p != u'\0'; ++p) {
        if (*p == u'"') {
            if (!quoted) outside.push_back(u'"');
            quoted = !quoted;
        } else if (!quoted) {
            outside.push_back(*p);
        }
    }
    return StringFindNoCase(outside.c_str(), marker) != nullptr ? 1 : 0;
}

// ---- the list in blocks -----------------------------------------------------------------

CheckListBlocks::CheckListBlocks(Reader read, BlockSink onBlock, std::size_t blockBytes)
    : m_read(std::move(read)),
      m_onBlock(std::move(onBlock)),
      m_blockBytes(std::max<std::size_t>(blockBytes, 1)) {}

std::int32_t CheckListBlocks::ReadLine(char16_t* buf, std::int32_t count,
                                       std::int32_t* complete) {
    while (!Ready(count) && Fill()) {
    }
    // TakeAnsiLine splits the loaded file's lines for the text file component: the same
    // lines, converted the same way.
    return TakeAnsiLine(m_data.data(), static_cast<std::uint32_t>(Usable()), &m_pos, buf, count,
                        complete);
}

bool CheckListBlocks::Drain() {
    while (Fill()) m_pos = static_cast<std::uint32_t>(m_end);
    return !m_failed;
}

std::size_t CheckListBlocks::Usable() const {
    if (!m_ended && m_end > 0 && m_data[m_end - 1] == '\r') return m_end - 1;
    return m_end;
}

bool CheckListBlocks::Ready(std::int32_t count) const {
    return m_ended || m_breakEnd > m_pos ||
           (count > 0 && Usable() - m_pos >= static_cast<std::size_t>(count));
}

bool CheckListBlocks::Fill() {
    if (m_ended) return false;
    if (m_pos > 0) {
        std::memmove(m_data.data(), m_data.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_breakEnd = m_breakEnd > m_pos ? m_breakEnd - m_pos : 0;
        m_scanned = m_scanned > m_pos ? m_scanned - m_pos : 0;
        m_pos = 0;
    }
    if (m_data.size() < m_end + m_blockBytes) m_data.resize(m_end + m_blockBytes);
    std::int64_t got = m_read ? m_read(m_data.data() + m_end, m_blockBytes) : 0;
    if (got < 0 || static_cast<std::uint64_t>(got) > m_blockBytes ||
        (got > 0 && m_onBlock &&
         !m_onBlock(m_data.data() + m_end, static_cast<std::size_t>(got)))) {
        m_failed = true;
        got = 0;
    }
    if (got == 0) {
        m_ended = true;
        return false;
    }
    m_end += static_cast<std::size_t>(got);
    const std::size_t usable = Usable();
    for (std::size_t i = usable; i > m_scanned; --i) {
        if (m_data[i - 1] == '\r' || m_data[i - 1] == '\n') {
            m_breakEnd = i;
            break;
        }
    }
    m_scanned = usable;
    return true;
}

// ---- the parser -------------------------------------------------------------------------

CParseList::CParseList() {
    m_textFileOwned.emplace(nullptr, CID_TEXT_FILE);
    m_pTextFile = m_textFileOwned->Get();
}

CParseList::CParseList(ITextFile* textFile) : m_pTextFile(textFile) {}

CParseList::~CParseList() = default;

void CParseList::SetExitFlag() {
    LogInfo(u"[CParseList::SetExitFlag]");
    m_nExitFlag.store(1, std::memory_order_relaxed);
}

void CParseList::GetCheckFileMap(CheckFileMap* out) const {
    if (out == nullptr) return;
    MakeCheckMap();
    *out = m_checkMapMade;
}

const CheckFileMap& CParseList::CheckFiles() const {
    MakeCheckMap();
    return m_checkMapMade;
}

const std::vector<std::int32_t>& CParseList::CheckFileSizes() const {
    MakeCheckMap();
    return m_checkSizes;
}

void CParseList::TakeListedEntries(std::u16string* text, std::vector<ListedEntry>* entries) {
    if (text == nullptr || entries == nullptr) return;
    text->swap(m_pendingText);
    entries->swap(m_pendingEntries);
    FreeCheckFiles();
}

void CParseList::GetCheckEntries(std::vector<CheckEntryView>* out) const {
    if (out == nullptr) return;
    SortEntries();
    out->clear();
    out->reserve(m_sortedEntries.size());
    const std::u16string_view text = m_pendingText;
    for (const std::uint32_t i : m_sortedEntries) {
        const PendingEntry& entry = m_pendingEntries[i];
        out->push_back(CheckEntryView{text.substr(entry.at, entry.length),
                                      text.substr(entry.at + entry.length, kCheckListDigestLength),
                                      entry.size});
    }
}

void CParseList::MakeCheckMap() const {
    if (m_bCheckMapMade) return;
    m_bCheckMapMade = true;
    SortEntries();
    const std::u16string_view text = m_pendingText;
    m_checkSizes.reserve(m_sortedEntries.size());
    for (const std::uint32_t i : m_sortedEntries) {
        const PendingEntry& entry = m_pendingEntries[i];
        m_checkMapMade.emplace_hint(m_checkMapMade.end(), text.substr(entry.at, entry.length),
                                    text.substr(entry.at + entry.length, kCheckListDigestLength));
        m_checkSizes.push_back(entry.size);
    }
}

void CParseList::GetRefusedEntries(std::vector<std::u16string>* out) const {
    if (out != nullptr) *out = m_refusedEntries;
}

void CParseList::StoreEntry(const char16_t* name, std::size_t length, const char16_t* digest,
                            const char16_t* size) {
    // The listed size only orders the check's work: anything but a plain number is "none".
    std::int32_t listed = -1;
    if (size == nullptr || !ParseCheckListNumber(size, 0, &listed)) listed = -1;
    if (m_pSink != nullptr) {
        // The sink keeps what it needs: the parser keeps nothing of an entry it took.
        if (m_pSink->OnCheckEntry(std::u16string_view(name, length),
                                  std::u16string_view(digest, kCheckListDigestLength), listed)) {
            return;
        }
        m_pSink = nullptr;
    }
    m_pendingEntries.push_back(PendingEntry{static_cast<std::uint32_t>(m_pendingText.size()),
                                            static_cast<std::uint32_t>(length), listed});
    m_pendingText.append(name, length);
    m_pendingText.append(digest, kCheckListDigestLength);
}

void CParseList::FlushEntries() {
    // Nothing is sorted here: the file check takes the entries in file order, and the map
    // (and the sorted entries) are made only for a caller that asks for them.
    m_bSorted = false;
    m_bCheckMapMade = false;
}

void CParseList::SortEntries() const {
    if (m_bSorted) return;
    m_bSorted = true;
    // The names in order once, as indexes: far cheaper than a search of a map for each of tens
    // of thousands of names, or than moving the entries. Of a repeated name the last digest
    // wins, as if each entry had been stored in turn.
    const std::u16string_view text = m_pendingText;
    auto name = [&](std::uint32_t i) {
        return text.substr(m_pendingEntries[i].at, m_pendingEntries[i].length);
    };
    std::vector<std::uint32_t>& order = m_sortedEntries;
    order.resize(m_pendingEntries.size());
    bool sorted = true;
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        if (i > 0 && sorted && !(name(i - 1) < name(i))) sorted = false;
    }
    // A list written in order needs no sort.
    if (!sorted) {
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int c = name(a).compare(name(b));
            return c < 0 || (c == 0 && a < b);
        });
        std::size_t kept = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (k + 1 < order.size() && name(order[k + 1]) == name(order[k])) continue;
            order[kept++] = order[k];
        }
        order.resize(kept);
    }
}

void CParseList::FreeCheckFiles() {
    CheckFileMap().swap(m_checkMapMade);
    std::vector<std::int32_t>().swap(m_checkSizes);
    std::u16string().swap(m_pendingText);
    std::vector<PendingEntry>().swap(m_pendingEntries);
    std::vector<std::uint32_t>().swap(m_sortedEntries);
    m_bCheckMapMade = true;
    m_bSorted = true;
}

void CParseList::PostHeldProgress(const std::u16string& notes) {
    std::u16string* const held = m_pHeldProgress;
    m_pHeldProgress = nullptr;
    FindProgressWindow();
    for (std::size_t at = 0; at < notes.size();) {
        const char16_t* name = notes.c_str() + at;
        PostProgress(name);
        at += std::char_traits<char16_t>::length(name) + 1;
    }
    EndParse();
    m_pHeldProgress = held;
}

void CParseList::RecordRefusedEntry(const char16_t* name) {
    if (m_pSink != nullptr) m_pSink->OnRefusedEntry();
    if (name != nullptr) {
        m_refusedEntries.emplace_back(name);
        return;
    }
    char16_t label[64];
    StringFormat(label, 64, 1, u"check list line %d", m_nLineNumber);
    m_refusedEntries.emplace_back(label);
}

void CParseList::GetVFSFileMap(VFSFileMap* outVfs, VFSPackageMap* packages) const {
    if (outVfs != nullptr) *outVfs = m_vfsMap;
    if (packages == nullptr) return;
    for (auto& [package, value] : *packages) {
        auto it = m_packageMap.find(package);
        if (it != m_packageMap.end()) value = it->second;
    }
}

void CParseList::GetChunkFileMap(ChunkFileMap* out) const {
    if (out != nullptr) *out = m_chunkMap;
}

void CParseList::CopyProgressText(char16_t* out, int count) {
    if (out == nullptr || count < 1) return;
    plat::CriticalSectionLock hold(m_lock);
    if (!StringCopy(out, count, m_szProgress)) out[0] = u'\0';
}

void CParseList::FindProgressWindow() {
    // The posted address is only meaningful inside this process, so only its windows are
    // searched (newest first, as FindWindow would find them): asking every other process of
    // the user for its windows would cost the parse more than the lines do.
    struct Search {
        plat::HWND found = 0;
    } search;
    plat::EnumWindows(
        [](plat::HWND hwnd, plat::LPARAM lparam) {
            char16_t text[64];
            if (plat::GetClassName(hwnd, text, 64) <= 0 ||
                !plat::EqualsI(text, kCheckListProgressClass)) {
                return true;
            }
            if (plat::GetWindowText(hwnd, text, 64) <= 0 ||
                !plat::EqualsI(text, kCheckListProgressTitle)) {
                return true;
            }
            reinterpret_cast<Search*>(lparam)->found = hwnd;
            return false;
        },
        reinterpret_cast<plat::LPARAM>(&search));
    m_hProgressWnd = search.found;
}

void CParseList::PostProgress(const char16_t* name) {
    if (m_pHeldProgress != nullptr) {
        m_pHeldProgress->append(name, std::char_traits<char16_t>::length(name) + 1);
        return;
    }
    if (m_hProgressWnd == 0) return;
    {
        plat::CriticalSectionLock hold(m_lock);
        StringFormat(m_szProgress, kCheckListProgressCount, 1, kProgressFormat, name);
        if (plat::IsWindow(m_hProgressWnd)) {
            plat::PostMessage(m_hProgressWnd, CHECKLIST_PROGRESS_MSG,
                              reinterpret_cast<plat::WPARAM>(m_szProgress), 0);
        }
    }
    plat::Sleep(0);
}

void CParseList::Refuse(const char16_t* where, const char16_t* reason) {
    if (m_nRefused < kCheckListLoggedRefusals) {
        LogError(u"[CParseList::%s]line %d ignored: %s", where, m_nLineNumber, reason);
    }
    ++m_nRefused;
}

std::int32_t CParseList::NextLine(char16_t* buf, std::int32_t count, std::int32_t* complete) {
    if (m_pLines != nullptr) return m_pLines->ReadLine(buf, count, complete);
    return m_pTextFile != nullptr ? m_pTextFile->ReadLoadedLine(buf, count, complete) : 0;
}

int CParseList::ReadLine(char16_t* buf, bool* whole) {
    buf[0] = u'\0';
    *whole = true;
    if (m_pTextFile == nullptr && m_pLines == nullptr) return 0;
    std::int32_t complete = 1;
    if (!NextLine(buf, kCheckListLineCount, &complete)) return 0;
    ++m_nLineNumber;
    if (complete == 0) {
        // The reader cut the line. Blanks around a line do not count, so the line is whole
        // when it fits without them; otherwise its start is kept and the rest skipped (a cut
        // piece read as a line of its own could pass for an entry).
        constexpr std::size_t cap = kCheckListLineCount - 1;
        std::u16string kept;
        std::size_t pending = 0;  // blanks after the last character kept
        bool tooLong = false;
        auto take = [&](const char16_t* piece) {
            for (const char16_t* p = piece; *p != u'\0'; ++p) {
                if (*p == u' ') {
                    if (!kept.empty()) ++pending;
                    continue;
                }
                if (kept.size() + pending + 1 > cap) tooLong = true;
                for (; pending > 0 && kept.size() < cap; --pending) kept.push_back(u' ');
                pending = 0;
                if (kept.size() < cap) kept.push_back(*p);
            }
        };
        take(buf);
        char16_t rest[kCheckListLineCount];
        std::int32_t more = 0;
        while (more == 0 && NextLine(rest, kCheckListLineCount, &more)) {
            take(rest);
        }
        std::memcpy(buf, kept.c_str(), (kept.size() + 1) * sizeof(char16_t));
        *whole = !tooLong;
    }
    return 1;
}

void CParseList::BeginParse() {
    m_nExitFlag.store(0, std::memory_order_relaxed);
    FreeCheckFiles();
    m_vfsMap.clear();
    m_packageMap.clear();
    m_chunkMap.clear();
    m_refusedEntries.clear();
    m_nLineNumber = 0;
    m_nRefused = 0;
    if (m_pHeldProgress != nullptr) {
        m_pHeldProgress->clear();
    } else {
        FindProgressWindow();
    }
}

void CParseList::EndParse() {
    if (m_pHeldProgress == nullptr && m_hProgressWnd != 0 && plat::IsWindow(m_hProgressWnd)) {
        plat::PostMessage(m_hProgressWnd, CHECKLIST_PROGRESS_MSG, 0, 1);
    }
}

int CParseList::ParseCheckList(const char16_t* folder, const char16_t* fileName,
                               const char16_t* sectionKey, std::int32_t value) {
    BeginParse();
    int result = 0;
    if (m_pTextFile != nullptr) {
        LogInfo(u"[CParseList::ParseCheckList] Star to parse check.lst");
        char16_t path[kCheckListNameCount] = {};
        const bool named = folder != nullptr && fileName != nullptr && sectionKey != nullptr &&
                           StringFormat(path, kCheckListNameCount, 0, u"%s\\%s", folder,
                                        fileName) != 0;
        plat::Win32FileAttributeData listed{};
        if (named && m_pSink == nullptr &&
            plat::GetFileAttributesEx(path, plat::GetFileExInfoStandard, &listed) &&
            listed.nFileSizeHigh == 0 && listed.nFileSizeLow < (1u << 30)) {
            // Room for every name and digest the file can hold, made once: grown entry by
            // entry, tens of thousands of entries copy their text again and again.
            m_pendingText.reserve(listed.nFileSizeLow);
            m_pendingEntries.reserve(listed.nFileSizeLow / 36 + 1);
        }
        if (!named || !m_pTextFile->LoadWhole(path)) {
            LogError(u"[CParseList::ParseCheckList]_Error to open file list %s",
                     named ? path : u"(unusable name)");
        } else {
            result = ParseSection(sectionKey, value);
        }
        LogInfo(u"[CParseList::ParseCheckList] over to parse file");
        m_pTextFile->FreeLoaded();
    }
    EndParse();
    return result;
}

int CParseList::ParseCheckListLines(ICheckListLines* lines, const char16_t* sectionKey,
                                    std::int32_t value) {
    BeginParse();
    int result = 0;
    if (lines != nullptr && sectionKey != nullptr) {
        LogInfo(u"[CParseList::ParseCheckList] Star to parse check.lst");
        m_pLines = lines;
        result = ParseSection(sectionKey, value);
        m_pLines = nullptr;
        LogInfo(u"[CParseList::ParseCheckList] over to parse file");
    }
    EndParse();
    return result;
}

int CParseList::ParseSection(const char16_t* sectionKey, std::int32_t value) {
    char16_t line[kCheckListLineCount];
    char16_t trimmed[kCheckListLineCount];
    char16_t* pieces[kMaxPieces] = {};
    char16_t* fields[kMaxFields] = {};
    bool whole = true;
    int got = ReadLine(line, &whole);
    bool inSection = false;
    int entries = 0;
    bool ended = false;
    while (got && m_nExitFlag.load(std::memory_order_relaxed) == 0) {
        if (inSection && whole && TakePlainEntry(line, value, &entries)) {
            got = ReadLine(line, &whole);
            continue;
        }
        TrimSpaces(line, trimmed, kCheckListLineCount);
        if (!inSection) {
            if (whole && IsSameTextNoCase(line, sectionKey)) {
                LogInfo(u"[CParseList::ParseCheckList]find key %s", sectionKey);
                inSection = true;
            }
            got = ReadLine(line, &whole);
            continue;
        }
        // A block starts its maps afresh; a second block of a kind in the section
        // adds to the first instead, or the check would skip every file the first
        // one named. A later VFS line still replaces an earlier one, and the first
        // record of a chunk or a package's first value still stays.
        // Both markers start alike: a line without that character outside quotes
        // (every entry) is looked at once, not searched for each marker.
        static_assert(kVFSMarker[0] == kChunkMarker[0]);
        const bool markable = whole && HasUnquotedCharNoCase(line, kVFSMarker[0]);
        if (markable && HasCheckListMarker(line, kVFSMarker)) {
            VFSFileMap vfsBefore;
            VFSPackageMap packagesBefore;
            vfsBefore.swap(m_vfsMap);
            packagesBefore.swap(m_packageMap);
            got = ParseVFSList(value, line, kCheckListLineCount);
            whole = !m_bHandedBackCut;
            if (!vfsBefore.empty()) {
                m_vfsMap.merge(vfsBefore);
                packagesBefore.merge(m_packageMap);
                m_packageMap.swap(packagesBefore);
                LogInfo(
                    u"[CParseList::ParseCheckList]another VFS block joins the earlier: "
                    u"size=%d",
                    static_cast<int>(m_vfsMap.size()));
            }
            continue;
        }
        if (markable && HasCheckListMarker(line, kChunkMarker)) {
            ChunkFileMap chunksBefore;
            chunksBefore.swap(m_chunkMap);
            got = ParseChunkList(line, kCheckListLineCount);
            whole = !m_bHandedBackCut;
            if (!chunksBefore.empty()) {
                chunksBefore.merge(m_chunkMap);
                m_chunkMap.swap(chunksBefore);
                LogInfo(
                    u"[CParseList::ParseCheckList]another chunk block joins the earlier: "
                    u"size=%d",
                    static_cast<int>(m_chunkMap.size()));
            }
            continue;
        }
        if (StartsWith(trimmed, u'[')) {
            ended = true;
            break;
        }
        if (trimmed[0] != u'\0') {
            const int counter = entries++;
            const int n = whole ? CutAtQuotes(trimmed, pieces) : 0;
            const char16_t* reason = nullptr;
            int nFields = 0;
            if (!whole) {
                reason = u"line too long";
            } else if (n < 2 || n > 3) {
                reason = u"not an entry";
            } else if ((reason = CheckName(pieces[0], false)) != nullptr) {
            } else if ((nFields = SplitText(pieces[1], kBlank, fields, kMaxFields,
                                            0)) < 1) {
                reason = u"no digest";
            } else if (!NormalizeCheckListDigest(fields[0])) {
                reason = u"digest is not 32 hexadecimal digits";
            }
            if (reason != nullptr) {
                Refuse(kWhereList, reason);
                // An entry refused for its name, digest or length is never taken
                // for intact: the check reports it. Other shapes stay ignored.
                if (n >= 2 && n <= 3) {
                    RecordRefusedEntry(IsBlankText(pieces[0]) ? nullptr : pieces[0]);
                } else if (!whole && StartsWith(trimmed, u'"')) {
                    RecordRefusedEntry(nullptr);
                }
            } else {
                if (value == kCheckListStatusError) {
                    LogError(u"[CParseList::PaseCheckList]status error %d %s", value,
                             pieces[0]);
                } else {
                    StoreEntry(pieces[0], std::char_traits<char16_t>::length(pieces[0]),
                               fields[0], nFields >= 2 ? fields[1] : nullptr);
                }
                if (counter % 10 == 0) PostProgress(pieces[0]);
            }
        }
        got = ReadLine(line, &whole);
    }
    FlushEntries();
    const int result = (ended || (got && m_nExitFlag.load(std::memory_order_relaxed) != 0)) ? 1 : 0;
    if (m_nRefused > kCheckListLoggedRefusals) {
        LogError(u"[CParseList::ParseCheckList]%d lines ignored in all", m_nRefused);
    }
    return result;
}

bool CParseList::TakePlainEntry(char16_t* line, std::int32_t value, int* entries) {
    if (value == kCheckListStatusError) return false;
    char16_t* name = line;
    while (*name == u' ') ++name;
    if (*name++ != u'"') return false;
    char16_t* close = name;
    for (;; ++close) {
        if (*close == u'"') break;
        if (*close == u'\0') return false;
    }
    if (close == name) return false;
    const std::size_t length = static_cast<std::size_t>(close - name);
    // Whether the name needs the name rules at all: only one that starts with a blank or
    // separator, holds a ":" or anything outside printable ASCII, has a dot or blank next to a
    // dot or blank (a component that may climb), or is too long can break them. One look at
    // each unit, with no branch (the unit before the first is the quote).
    unsigned odd = name[0] == u' ' || name[0] == u'\\' || name[0] == u'/' ||
                   length >= static_cast<std::size_t>(kCheckListNameCount);
    const char16_t* const prior = name - 1;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t c = name[i];
        const char16_t before = prior[i];
        const bool dotOrBlank = c == u'.' || c == u' ';
        const bool beforeDotOrBlank = before == u'.' || before == u' ';
        odd |= static_cast<unsigned>(static_cast<char16_t>(c - 0x20) >= 0x60) |
               static_cast<unsigned>(c == u':') |
               static_cast<unsigned>(dotOrBlank & beforeDotOrBlank);
    }
    // The digest alone as the first field, then the others; whatever the general rules
    // could read another way goes to them: another quote, a "_" (a block marker's first
    // character, looked for outside quotes), text beyond ASCII.
    char16_t* digest = close + 1;
    while (*digest == u' ') ++digest;
    char16_t lowered[kCheckListDigestLength];
    for (int i = 0; i < kCheckListDigestLength; ++i) {
        const char16_t c = digest[i];
        if (!IsHexUnit(c)) return false;
        lowered[i] = c | 0x20;  // a hex digit in lower case
    }
    char16_t* const rest = digest + kCheckListDigestLength;
    if (*rest != u' ' && *rest != u'\0') return false;
    for (const char16_t* p = rest; *p != u'\0'; ++p) {
        if (*p >= 0x80 || *p == u'"' || *p == u'_') return false;
    }
    *close = u'\0';
    if (odd != 0 && !IsCheckListNameSafe(name, nullptr)) {
        *close = u'"';
        return false;
    }
    // As the general rules give them: the name, the digest in lower case and the size.
    char16_t* size = rest;
    while (*size == u' ') ++size;
    char16_t* sizeEnd = size;
    while (*sizeEnd != u' ' && *sizeEnd != u'\0') ++sizeEnd;
    *sizeEnd = u'\0';
    StoreEntry(name, length, lowered, size != sizeEnd ? size : nullptr);
    if ((*entries)++ % 10 == 0) PostProgress(name);
    return true;
}

int CParseList::ParseVFSList(std::int32_t value, char16_t* line, int count) {
    return ParseBlock(true, value, line, count);
}

int CParseList::ParseChunkList(char16_t* line, int count) {
    return ParseBlock(false, 0, line, count);
}

int CParseList::ParseBlock(bool vfs, std::int32_t value, char16_t* line, int count) {
    if (line == nullptr || count < 2) return 0;
    if (vfs) {
        m_vfsMap.clear();
        m_packageMap.clear();
        LogInfo(u"[CParseList::ParseVFSList]start");
    } else {
        m_chunkMap.clear();
        LogInfo(u"[CParseList::ParseChunkList]");
    }
    if (m_pHeldProgress == nullptr) FindProgressWindow();

    m_bHandedBackCut = false;
    char16_t read[kCheckListLineCount];
    char16_t trimmed[kCheckListLineCount];
    int lines = 0;
    int entries = 0;
    int got = 1;
    bool stopped = false;
    while (m_nExitFlag.load(std::memory_order_relaxed) == 0) {
        bool whole = true;
        got = ReadLine(read, &whole);
        if (!got) break;
        TrimSpaces(read, trimmed, kCheckListLineCount);
        if (trimmed[0] == u'\0') continue;
        if (StartsWith(trimmed, u'[')) {
            const int n = StringLength(read);
            StringNCopy(line, count, read, n < count ? n : count - 1);
            m_bHandedBackCut = !whole;
            stopped = true;
            break;
        }
        if (!whole) {
            Refuse(vfs ? kWhereVFS : kWhereChunk, u"line too long");
            continue;
        }
        if (vfs) {
            ParseVFSLine(trimmed, value, &lines, &entries);
        } else {
            ParseChunkLine(trimmed, &lines, &entries);
        }
    }
    if (!stopped && got) line[0] = u'\0';  // the exit flag: nothing to hand back
    if (vfs) {
        LogInfo(u"[CParseList::ParseVFSList]out size=%d", static_cast<int>(m_vfsMap.size()));
    } else {
        LogInfo(u"[CParseList::ParseChunkList]out size=%d", static_cast<int>(m_chunkMap.size()));
    }
    return got ? 1 : 0;
}

void CParseList::ParseVFSLine(char16_t* trimmed, std::int32_t value, int* lines, int* entries) {
    char16_t* pieces[kMaxPieces] = {};
    char16_t* fields[kMaxFields] = {};
    const int n = CutAtQuotes(trimmed, pieces);
    if (n != 4) {
        Refuse(kWhereVFS, u"not a VFS line");
        return;
    }
    const int counter = (*lines)++;
    const char16_t* reason = nullptr;
    std::int32_t size = 0;
    if ((reason = CheckName(pieces[0], true)) != nullptr ||
        (reason = CheckName(pieces[2], true)) != nullptr) {
    } else if (SplitText(pieces[3], kBlank, fields, kMaxFields, 0) < 2) {
        reason = u"no digest and size";
    } else if (!NormalizeCheckListDigest(fields[0])) {
        reason = u"digest is not 32 hexadecimal digits";
    } else if (!ParseCheckListNumber(fields[1], 0, &size)) {
        reason = u"size is not a decimal int32";
    }
    if (reason != nullptr) {
        Refuse(kWhereVFS, reason);
        return;
    }
    const std::u16string package = pieces[0];
    if (m_packageMap.find(package) == m_packageMap.end()) {
        LogInfo(u"[CParseList::GetVFSList]Add VFS TypeCheck %s", pieces[0]);
        m_packageMap[package] = value;
    }
    m_vfsMap[package + kVFSKeySeparator + pieces[2]] = VFSFileInfo{package, fields[0], size};
    LogInfo(u"[CParseList::GetVFSList] dwFileCount=%d", ++*entries);
    if (counter % 10 == 0) PostProgress(pieces[0]);
}

void CParseList::ParseChunkLine(char16_t* trimmed, int* lines, int* entries) {
    char16_t* pieces[kMaxPieces] = {};
    char16_t* fields[kMaxFields] = {};
    const int n = CutAtQuotes(trimmed, pieces);
    if (n != 4) {
        Refuse(kWhereChunk, u"not a chunk line");
        return;
    }
    const int counter = (*lines)++;
    const char16_t* reason = nullptr;
    std::int32_t first = 0;
    std::int32_t second = 0;
    if ((reason = CheckName(pieces[0], true)) != nullptr ||
        (reason = CheckName(pieces[2], true)) != nullptr) {
    } else if (SplitText(pieces[3], kBlank, fields, kMaxFields, 0) < 2) {
        reason = u"no digest and numbers";
    } else if (!NormalizeCheckListDigest(fields[0])) {
        reason = u"digest is not 32 hexadecimal digits";
    } else {
        char16_t* dash = fields[1];
        while (*dash != u'\0' && *dash != u'-') ++dash;
        const bool hasDash = *dash == u'-';
        if (hasDash) *dash = u'\0';
        if (!ParseCheckListNumber(fields[1], 1, &first) ||
            (hasDash && !ParseCheckListNumber(dash + 1, 1, &second))) {
            reason = u"numbers are not decimal int32 joined by \"-\"";
        }
    }
    if (reason != nullptr) {
        Refuse(kWhereChunk, reason);
        return;
    }
    // An earlier record of the same name stays.
    m_chunkMap.emplace(pieces[0], ChunkFileInfo{pieces[2], fields[0], first, second, 0});
    LogInfo(u"[CParseList::GetVFSList] dwFileCount=%d", ++*entries);
    if (counter % 10 == 0) PostProgress(pieces[0]);
}
