// CParseList: reads one section of a check list (the file of the installation's files and
// their MD5 digests that comes with the update) into ordered maps, for the file check.
//
// The file is 8-bit text in the ANSI code page, read whole by the text file component (or
// handed in line by line by the caller, ParseCheckListLines) and converted line by line.
// Lines end with CR LF, CR or LF; blanks (0x20 only) around a line do not count and blank
// lines are skipped.
//
//   [KDRM_CheckList]                              section key (case and blanks ignored)
//   "bin\game.exe" 0123456789abcdef0123456789abcdef 1024 ...
//   [KDRM_VFSList]                                a line with "_VFSList" opens a VFS block
//   "data\a.pak" "maps\m1.map" 0123...cdef 4096
//   [KDRM_ChunkList]                              a line with "_ChunkList" a chunk block
//   "chunk01" "chunk01.dat" 0123...cdef 0-65535
//   [AutoCheck]                                   any other "[" line ends the section
//
// Lines are cut at double quotes, empty pieces dropped. An entry has 2 or 3 pieces: the path
// as written between the first quotes, then blank-separated fields whose first is the
// digest. VFS and chunk lines have 4 pieces: a name, something between, a second name, then
// the digest and the size (VFS) or "first-second" (chunk; a missing number is 0). Digests
// are stored lower-cased. A block runs to the next "[" line, which is handled again as a
// line of the section (so blocks can follow one another); a second block of one kind in a
// parse adds to what the first one listed.
//
// What the parser refuses, each with a log line naming the line number (at most
// kCheckListLoggedRefusals lines per parse, then a count at the end):
//  - a line longer than kCheckListLineCount - 1 characters without its surrounding blanks
//    (the rest is skipped, never read as lines of its own; its start still ends the section
//    when it begins with "["); a line only longer because of blanks is read whole;
//  - a line of the section that is neither an entry nor a block line, or whose name is not
//    quoted at the start of the line;
//  - a digest that is not exactly 32 hexadecimal digits (after an optional "0x" or "0X",
//    which is dropped); a size or number that is not
//    plain decimal or does not fit an int32;
//  - a name that is blank, has kCheckListNameCount characters or more, is absolute (a
//    leading "\" or "/", or a ":" anywhere), climbs with a ".." component, or holds text
//    that was not valid in the code page: names later name files below the client
//    directory, and none may lead out of it.
// The block markers count only outside quoted names, so a listed file whose name holds
// "_VFSList" stays an entry.
//
// Progress: while parsing, every tenth entry (and every tenth VFS or chunk line) formats
// "正在读取文件信息:%s" into the parser's progress text under its lock and posts
// CHECKLIST_PROGRESS_MSG (wParam = the text's address, lParam 0) to the window of class
// "static" titled "KDRM20_CHECKWND", then yields (Sleep(0)). ParseCheckList ends with the
// same message with wParam 0 and lParam 1. Only a window of this process receives them: the
// address means nothing elsewhere.
//
// Threads: a parse may run on any thread; SetExitFlag may come from another thread and stops
// the parse before its next line. The maps are read with the Get operations once the parse
// is over, on the parsing thread or after joining it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/text_file.h"
#include "framework/vabel_ptr.h"
#include "plat/lock.h"
#include "plat/message.h"

// Posted to the progress window.
inline constexpr std::uint32_t CHECKLIST_PROGRESS_MSG = 0x13336;
inline constexpr char16_t kCheckListProgressClass[] = u"static";
inline constexpr char16_t kCheckListProgressTitle[] = u"KDRM20_CHECKWND";

// Section keys and the parse values the file check passes with them.
inline constexpr char16_t kCheckListSectionKey[] = u"[KDRM_CheckList]";
inline constexpr char16_t kAutoCheckSectionKey[] = u"[AutoCheck]";

// Capacity of a line, terminator included: longer lines are refused.
inline constexpr int kCheckListLineCount = 520;
// Capacity of a name (path, package, chunk name), terminator included.
inline constexpr int kCheckListNameCount = 260;
// Capacity of the progress text, terminator included.
inline constexpr int kCheckListProgressCount = 520;
// Characters of an MD5 digest text.
inline constexpr int kCheckListDigestLength = 32;
// Refused lines logged one by one per parse; the rest are only counted.
inline constexpr int kCheckListLoggedRefusals = 20;
// The parse value that marks a section as not to be stored.
inline constexpr std::int32_t kCheckListStatusError = -1;

struct VFSFileInfo {
    std::u16string package;
    std::u16string md5;
    std::int32_t size = 0;
};

struct ChunkFileInfo {
    std::u16string secondName;
    std::u16string md5;
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t reserved = 0;
};

// Keys compare by UTF-16 code units (case-sensitive).
using CheckFileMap = std::map<std::u16string, std::u16string>;      // path -> MD5
using VFSFileMap = std::map<std::u16string, VFSFileInfo>;           // package:::path -> record
using VFSPackageMap = std::map<std::u16string, std::int32_t>;       // package -> parse value
using ChunkFileMap = std::map<std::u16string, ChunkFileInfo>;       // name -> record

// Joins a package and a path inside it into a VFS map key.
inline constexpr char16_t kVFSKeySeparator[] = u":::";

// Receives the section's entries in place of the parser, on the parsing thread, as the parse
// reads them: for a caller that starts work on the first entries before the list's end.
class ICheckEntrySink {
public:
    virtual ~ICheckEntrySink() = default;
    // The entry's path as listed and its 32 lower-case digits, valid during the call: the
    // sink copies what it keeps. True: taken, the parser keeps nothing of it. False: the
    // parser keeps this entry and those after it itself, and drops the sink (as
    // SetEntrySink(nullptr)).
    virtual bool OnCheckEntry(std::u16string_view path, std::u16string_view md5,
                              std::int32_t size) = 0;
    // An entry of the section was refused (GetRefusedEntries lists it after the parse).
    virtual void OnRefusedEntry() = 0;
};

// The lines of a list that the caller reads itself, for ParseCheckListLines.
class ICheckListLines {
public:
    virtual ~ICheckListLines() = default;
    // As ITextFile::ReadLoadedLine: the next line into buf[count] without its line break,
    // *complete 0 when it was cut (the next call goes on with the rest); 0 at the end.
    virtual std::int32_t ReadLine(char16_t* buf, std::int32_t count, std::int32_t* complete) = 0;
};

// The lines of a list read once, in blocks: each block goes to `onBlock` as it is read (the
// file check digests the list so, and the digest and the parse see the same bytes), and the
// parser has its first lines after the first block, not after the whole file. The lines are
// those the text file component's ReadLoadedLine gives for the whole file (TakeAnsiLine);
// only the bytes of lines not yet taken are kept.
class CheckListBlocks final : public ICheckListLines {
public:
    // Reads up to `capacity` bytes into `buffer`: the count, 0 at the end, -1 on failure.
    using Reader = std::function<std::int64_t(std::uint8_t* buffer, std::size_t capacity)>;
    // False stops the reading as a failed read does.
    using BlockSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
    static constexpr std::size_t kBlockBytes = 64 << 10;

    explicit CheckListBlocks(Reader read, BlockSink onBlock = nullptr,
                             std::size_t blockBytes = kBlockBytes);

    std::int32_t ReadLine(char16_t* buf, std::int32_t count, std::int32_t* complete) override;
    // Reads what the lines taken left, for onBlock. False when a read failed (or onBlock
    // refused a block), then or before.
    bool Drain();

private:
    // The bytes a line may be taken from: a CR that ends what was read may have its LF in
    // the next block.
    std::size_t Usable() const;
    // Whether the next line reads as it will once the file is read: its line break is here,
    // or more of it than a buffer of count units holds.
    bool Ready(std::int32_t count) const;
    // Drops the lines taken and reads the next block; false at the end or on a failure.
    bool Fill();

    Reader m_read;
    BlockSink m_onBlock;
    const std::size_t m_blockBytes;
    std::vector<std::uint8_t> m_data;
    std::size_t m_end = 0;       // bytes read and kept
    std::uint32_t m_pos = 0;     // where the next line starts
    std::size_t m_breakEnd = 0;  // just past the last line break among the usable bytes
    std::size_t m_scanned = 0;   // usable bytes looked at for line breaks
    bool m_ended = false;
    bool m_failed = false;
};

class CParseList {
public:
    // Creates the text file component (CID_TEXT_FILE) through the factory; without it every
    // parse reads nothing.
    CParseList();
    // Uses `textFile` (may be null: nothing is read), which the caller keeps alive and
    // releases; for hosts that already hold one, and for tests.
    explicit CParseList(ITextFile* textFile);
    virtual ~CParseList();

    CParseList(const CParseList&) = delete;
    CParseList& operator=(const CParseList&) = delete;

    // Does nothing.
    virtual void Reserved(std::int32_t, std::int32_t) {}

    // Parses the section `sectionKey` of the file "folder\fileName" into fresh maps. `value`
    // is stored with each new VFS package; kCheckListStatusError stores no entries (each is
    // logged). Non-zero when the parse stopped at the next section's "[" line or at the
    // exit flag with lines left; 0 when the file cannot be loaded (missing, empty, path of
    // kCheckListNameCount characters or more, null argument), there is no text file
    // component, or the file ended. The end message is posted in every case.
    int ParseCheckList(const char16_t* folder, const char16_t* fileName,
                       const char16_t* sectionKey, std::int32_t value);
    // The same on the lines `lines` hands out, without the text file component: for the file
    // check, which reads the list once and digests it as the parse goes. 0 (nothing read)
    // for a null argument.
    int ParseCheckListLines(ICheckListLines* lines, const char16_t* sectionKey,
                            std::int32_t value);

    // Reads a VFS block from the loaded file into a fresh VFS and package map, up to the next
    // "[" line, which is copied into line[count] (cut to count - 1 characters). Non-zero
    // when it stopped at such a line or at the exit flag (line then empty); 0 at the end of
    // the file, or without reading when line is null or count < 2.
    int ParseVFSList(std::int32_t value, char16_t* line, int count);

    // The same for a chunk block; only the chunk map starts fresh.
    int ParseChunkList(char16_t* line, int count);

    // Stops a running parse before its next line. Safe from any thread.
    void SetExitFlag();

    // Copies of the maps. GetVFSFileMap also gives each key of *packages that the package
    // map knows that package's parse value; other keys keep theirs. Null outputs are skipped.
    // The check file map is made from the parse's entries when it is first asked for.
    void GetCheckFileMap(CheckFileMap* out) const;
    // The check file map itself, without a copy; valid until the next parse.
    const CheckFileMap& CheckFiles() const;
    // The size each entry of CheckFiles() lists after its digest, in the map's order; -1 when
    // it lists none or no plain decimal int32. Never checked against anything: the file check
    // only orders its work by it.
    const std::vector<std::int32_t>& CheckFileSizes() const;

    // The check file map's entries without the map (for the file check, which needs no tree
    // of strings): in ascending path order, one per path (its last digest). The views point
    // into the parser and stay valid until the next parse or FreeCheckFiles.
    struct CheckEntryView {
        std::u16string_view path;
        std::u16string_view md5;  // 32 lower-case hexadecimal digits
        std::int32_t size;        // as CheckFileSizes gives it
    };
    void GetCheckEntries(std::vector<CheckEntryView>* out) const;

    // Every entry the section stored, in file order, without a sort (a repeated path comes
    // more than once: its last entry counts), handed over with the text it points into: the
    // parser's check file map, sizes and entries are then empty, as after FreeCheckFiles.
    // For the file check, which hashes in any order.
    struct ListedEntry {
        std::uint32_t at;  // the path's start in the text; its 32-digit MD5 follows it
        std::uint32_t length;
        std::int32_t size;  // as CheckFileSizes gives it
    };
    void TakeListedEntries(std::u16string* text, std::vector<ListedEntry>* entries);

    // Gives the section's entries of the next parses to sink instead of keeping them (null:
    // the parser keeps them). The sink outlives its use.
    void SetEntrySink(ICheckEntrySink* sink) { m_pSink = sink; }

    // Frees the check file map, its sizes and entries (for a caller that keeps what it took
    // from them).
    void FreeCheckFiles();
    // With notes (not null), the next parses post nothing to the progress window, not even
    // their end: each notes there the names whose progress it would post (each followed by a
    // terminator; cleared as a parse begins), for PostHeldProgress to post when the caller
    // chooses. For the file check, which may parse a list before the check it is for is asked
    // (and never posts for a list then refused). Null: the parses post as they go.
    void HoldProgress(std::u16string* notes) { m_pHeldProgress = notes; }
    // Posts what a held parse noted and its end, as the parse would have posted them.
    void PostHeldProgress(const std::u16string& notes);
    void GetVFSFileMap(VFSFileMap* outVfs, VFSPackageMap* packages) const;
    void GetChunkFileMap(ChunkFileMap* out) const;

    // Lines refused by the last ParseCheckList (and the blocks it read).
    int GetRefusedLineCount() const { return m_nRefused; }

    // The entries of the last ParseCheckList's section that were refused for their name,
    // digest or length, in file order: each as its name was written, or "check list line N"
    // when the name is blank or the line was too long to read one. Lines of other shapes
    // are not entries and are not listed.
    void GetRefusedEntries(std::vector<std::u16string>* out) const;

    // Copies the progress text into out[count] under the lock (empty when it does not fit).
    // For a receiver that prefers a copy to reading the posted address.
    void CopyProgressText(char16_t* out, int count);

private:
    // Reads the next line into buf[kCheckListLineCount]. 0 at the end of the file or without
    // a component. *whole is false for a line too long for the buffer: buf holds its start,
    // the rest is skipped.
    int ReadLine(char16_t* buf, bool* whole);
    // The next piece of a line from the caller's lines or the loaded file.
    std::int32_t NextLine(char16_t* buf, std::int32_t count, std::int32_t* complete);
    // What every parse of the list does first and last, and the section's lines between.
    void BeginParse();
    void EndParse();
    int ParseSection(const char16_t* sectionKey, std::int32_t value);
    // Stores the usual entry line ("name" digest size ...) at once and counts it in *entries;
    // false, the line untouched, for any line the general rules are to read.
    bool TakePlainEntry(char16_t* line, std::int32_t value, int* entries);
    // The shared loop of the two blocks; vfs selects the kind.
    int ParseBlock(bool vfs, std::int32_t value, char16_t* line, int count);
    // Handles one trimmed, whole line of a block.
    void ParseVFSLine(char16_t* trimmed, std::int32_t value, int* lines, int* entries);
    void ParseChunkLine(char16_t* trimmed, int* lines, int* entries);
    // Logs a refused line (up to the limit) and counts it.
    void Refuse(const char16_t* where, const char16_t* reason);
    // Keeps one checked entry for the map; FlushEntries enters those kept (the last of a
    // repeated name wins).
    void StoreEntry(const char16_t* name, std::size_t length, const char16_t* digest,
                    const char16_t* size);
    void FlushEntries();
    void RecordRefusedEntry(const char16_t* name);
    void FindProgressWindow();
    void PostProgress(const char16_t* name);

    std::optional<TVabelPtr<ITextFile>> m_textFileOwned;
    ITextFile* m_pTextFile = nullptr;
    ICheckListLines* m_pLines = nullptr;  // during ParseCheckListLines
    std::atomic<std::int32_t> m_nExitFlag{0};
    char16_t m_szProgress[kCheckListProgressCount] = {};
    plat::CriticalSection m_lock;
    ChunkFileMap m_chunkMap;
    VFSFileMap m_vfsMap;
    VFSPackageMap m_packageMap;
    // The section's entries as the file gives them: names and digests one after the other in
    // one text (no allocation per entry), and, once the parse is over, the order that sorts
    // them by name without the earlier of a repeated name.
    using PendingEntry = ListedEntry;
    std::u16string m_pendingText;
    std::vector<PendingEntry> m_pendingEntries;
    ICheckEntrySink* m_pSink = nullptr;
    std::u16string* m_pHeldProgress = nullptr;
    // The order of the entries by name without the earlier of a repeated name, and from it
    // the map and its sizes: made when first asked for.
    void SortEntries() const;
    void MakeCheckMap() const;
    mutable bool m_bSorted = true;
    mutable std::vector<std::uint32_t> m_sortedEntries;
    mutable bool m_bCheckMapMade = true;
    mutable CheckFileMap m_checkMapMade;
    mutable std::vector<std::int32_t> m_checkSizes;  // in m_checkMap's order
    std::vector<std::u16string> m_refusedEntries;
    plat::HWND m_hProgressWnd = 0;
    int m_nLineNumber = 0;
    int m_nRefused = 0;
    bool m_bHandedBackCut = false;  // the line a block handed back was too long
};

// ---- the line rules, shared with the fuzz target ----------------------------------------

// 1 when name may stand in a check list: not blank, fewer than kCheckListNameCount
// characters, relative (no leading "\" or "/", no ":"), no component of dots and blanks
// with two or more dots, no replacement character. Else 0 with *reason set.
int IsCheckListNameSafe(const char16_t* name, const char16_t** reason);

// Lower-cases a 32-digit hexadecimal digest in place, dropping an optional "0x" or "0X" in
// front; 0 (text unchanged) when it is not one.
int NormalizeCheckListDigest(char16_t* digest);

// Reads plain decimal digits (no sign, no blanks) that fit an int32 into *out; an empty
// text gives 0 when emptyIsZero is non-zero. 0 when the text is not such a number.
int ParseCheckListNumber(const char16_t* text, int emptyIsZero, std::int32_t* out);

// 1 when marker occurs, without regard to case, in a part of line outside double quotes.
int HasCheckListMarker(const char16_t* line, const char16_t* marker);
