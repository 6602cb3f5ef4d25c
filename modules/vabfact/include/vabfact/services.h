// Services of the factory module "VabFact.dll" for the components of other modules: the log
// component, the configuration store and the symmetric cipher, and the control interface
// that tests and hosts use to watch them (export kVabFactServiceControlExport, beside the
// factory's own control).
//
// ---- Log component (CID_LOG 0x2000010, ILogService in framework/log_service.h) -----------
//
// Writes real log files below the host executable's directory:
//   "log\kdrm_<yyyymmdd>.log"   the local date of the platform clock when the line is
//                              written; the folder is created when missing.
// Each ILogService::Write appends exactly one line, UTF-8:
//   "<yyyy-mm-dd hh:mm:ss.mmm> <severity> [L<level> ]<text>\n"
// where <severity> is INFO for 800, ERROR for 300 and S<number> for any other value, and
// "L<level> " appears only for a non-zero level. The text's own closing line feed is
// dropped and one line feed always ends the line; a CR, LF or other control character
// inside the text (a tab stays) is written as "\r", "\n" or "\xNN", and a C1 control, a
// character that reorders text or a line separator as "\uNNNN" (plat/printable_text.h), so
// no text can start a line of its own or act on a terminal that shows the file. A null text
// writes nothing and answers 0.
// Every instance writes through one file writer of the module, under one lock, with one
// append write per line: lines of several threads never mix, and other processes appending
// to the same file do not split a line either. A failing write answers 0 and prints
// "VabFact[Error]: cannot write the log file <path>\n" on the debugger output once, until a
// write succeeds again. Lines are never buffered: each is in the file when Write returns.
//
// ---- Configuration store (CID_CONFIG_STORE 0x2000011, IConfigStore in
//      framework/config_store.h) -------------------------------------------------------
//
// Initialize(baseDirectory, key, keyLength): relative file names are looked up in
// baseDirectory (a relative one taken below the executable's directory; null or empty: the
// executable's directory itself). The key (keyLength bytes, at most kConfigStoreMaxKeyBytes;
// null with 0 for none) is carried for files that need one and never used, logged, shown
// or observed; the files read here are plain text. Initialize may be called again; it
// replaces both. 0 (nothing changed) for a negative or too long keyLength, or a null key
// with a non-zero length.
//
// Files: ini-style (the platform's profile rules, plat/ini.h): UTF-16LE with BOM, UTF-8 with
// BOM, else the ANSI code page (GBK by default); "[section]" lines, "key=value" entries;
// section and key names compared without regard to case; blanks around values and one pair
// of surrounding quotes removed. Each call reads the file afresh, so a changed file is seen
// at once. A relative file name is looked for in the base directory, then, when missing
// there, in the executable's directory ("updateconfig.cfg" lives beside the executable,
// "commonconfig.cfg" in "config"). An absolute name is used as it is. A name with a ".."
// component, a missing or unreadable file, and a file larger than kConfigStoreMaxFileBytes
// read as a file without values (the last two with one debugger line).
//
// Path grammar (the `path` argument of GetInt and GetString):
//   path    = [ root "\" ] section "\" key
//   root    = the file's name without folder and extension ("UpdateConfig" for
//             "updateconfig.cfg"), compared without regard to case
//   section, key = non-empty texts without "\"
// So "client\modules" is [client] modules of the file, and
// "UpdateConfig\ProjectOption\projectname" is [ProjectOption] projectname of
// "updateconfig.cfg". A root that does not name the file, an empty part, no "\" at all, or
// more than three parts name no value.
//
// Section names may themselves hold brackets: the section line runs from the first "[" to
// the last "]" of the line, so "[APErrorTips[ErrorCode=2003]]" is the section
// "APErrorTips[ErrorCode=2003]", and "APErrorTips[ErrorCode=2003]\Notice" names its key
// Notice ("loginconfig.cfg"). A section name never holds "\".
//
// XML files (GetAttribute, slot 14). The file is UTF-8 XML as the module's one XML reader
// takes it (src/xml_reader.h: the common subset of XML 1.0, no document type declaration,
// no entity but the five named ones and character references, at most 64 levels, 65536
// elements, 256 attributes per element and kConfigStoreMaxFileBytes). Its path is
//   path    = element { "\" element }
//   element = the name of an element, compared with regard to case; the first is the
//             document's root element, each next one the first child of that name
// and the attribute is named on its own:
//   <Server><APServer count="2"><Server1 host="127.0.0.2"/><Server2 host="127.0.0.3"/>
//     <portlist count="2" port1="8000" port2="8001"/></APServer></Server>
//   GetAttribute("Config\APServer.xml", "Server\APServer\portlist", "port2", "0") -> "8001"
// A missing element or attribute answers the default; a file that cannot be read or is not
// well-formed answers null (with one debugger line). The file is read afresh on each call
// and never written.
//
// GetString answers the value (an empty value is a value: ""), or defaultValue itself when
// there is none. The text stays valid until the calling thread's next call on the same store.
// GetInt reads the value's leading number: blanks, an optional sign, then "0x" and hex
// digits or decimal digits, up to the first other character; "0xFFFFFFFF" gives -1. No
// value, no digit, or a number beyond 32 bits gives defaultValue.
// Safe from several threads.
//
// ---- Symmetric cipher (CID_SYMMETRY_CRYPT 64 = 0x40, ISymmetryCrypt in
//      framework/symmetry_crypt.h) -------------------------------------------------------
//
// The enciphered configuration files ("Config\APClient.dat") use the chained block cipher
// of the login signatures (framework/block_cipher.h, the one copy the signature library
// uses too): TEA with 16 rounds over 8-byte blocks, the 16 key bytes as its key, random
// leading bytes and seven closing zeros. Decrypt (slot 10) answers 1 with the plaintext, or
// 0 for a null argument, a length that is not a whole number of blocks (at least 16), bad
// closing bytes or too little room; it never writes past the room given and leaves no
// partial plaintext behind. Encrypt (slot 9), for tools, takes its padding bytes from
// OpenSSL's generator and fails without them. The key is the caller's (the configuration
// key); the component keeps nothing. Safe from several threads.
#pragma once

#include <cstdint>

#include "framework/component.h"

inline constexpr int kConfigStoreMaxKeyBytes = 4096;
inline constexpr std::int64_t kConfigStoreMaxFileBytes = std::int64_t{4} << 20;

// What happened, in VabFactServiceObservation::event.
enum VabFactServiceEvent : std::int32_t {
    // A log component was created / released (componentId, component).
    kServiceLogCreated = 1,
    kServiceLogReleased = 2,
    // ILogService::Write. level, severity, threadId (the writing thread), text: the text
    // given (cut to the record), result: the answer.
    kServiceLogWrite = 3,
    // A configuration store was created / released.
    kServiceStoreCreated = 4,
    kServiceStoreReleased = 5,
    // IConfigStore::Initialize. text: the base directory (nullText 1 for null); result: the
    // key length given, or -1 when refused. The key itself is never recorded.
    kServiceStoreInitialize = 6,
    // IConfigStore::GetString / GetInt. text: the file; path: the path; result: 1 when the
    // value was found, 0 when the default was answered; value: GetInt's answer.
    kServiceStoreGetString = 7,
    kServiceStoreGetInt = 8,
    // IConfigStore::GetAttribute. text: the file; path: the element path; result: 1 when
    // the attribute was found.
    kServiceStoreGetAttribute = 9,
};

inline constexpr int kServiceTextCapacity = 1024;
inline constexpr int kServicePathCapacity = 260;
// The observation log keeps this many of the newest observations.
inline constexpr int kServiceLogCapacity = 4096;

#pragma pack(push, 1)
// One observation. Fields an event does not use are 0 (texts empty).
struct VabFactServiceObservation {
    std::int32_t sequence;  // 1, 2, ... in the order the calls arrived
    std::int32_t event;     // VabFactServiceEvent
    std::int32_t componentId;
    std::int32_t level;
    std::int32_t severity;
    std::int32_t result;
    std::int32_t value;
    std::uint32_t threadId;
    std::int32_t nullText;  // 1 when the text given was null
    std::int32_t reserved;
    std::uint64_t component;  // address of the component concerned
    char16_t text[kServiceTextCapacity];  // cut to kServiceTextCapacity - 1 characters
    char16_t path[kServicePathCapacity];  // cut to kServicePathCapacity - 1 characters
};
#pragma pack(pop)
static_assert(sizeof(VabFactServiceObservation) ==
              10 * 4 + 8 + 2 * kServiceTextCapacity + 2 * kServicePathCapacity);

// The control interface, in slot order without a virtual destructor; it lives as long as
// the factory module. Safe from several threads.
struct IVabFactServiceControl {
    // Slot 0. Number of observations kept (at most kServiceLogCapacity).
    virtual std::int32_t GetObservationCount() = 0;

    // Slot 1. Copies observation `index` (0 the oldest kept) into *out. 1, or 0 when index
    // is out of range or out is null.
    virtual std::int32_t GetObservation(std::int32_t index, VabFactServiceObservation* out) = 0;

    // Slot 2. Forgets every observation kept (sequence numbers go on).
    virtual void ClearObservations() = 0;

    // Slot 3. The file the log component writes a line to now, into out[count]. 1, or 0
    // when it does not fit or out is null.
    virtual std::int32_t GetLogFilePath(char16_t* out, std::int32_t count) = 0;

    // Slot 4. Non-zero: every log write fails (answers 0, writes nothing) until called
    // with 0.
    virtual void FailLogWrites(std::int32_t fail) = 0;

    // Slot 5. 1 when the configuration store initialised most recently, and still alive,
    // was given exactly these `length` bytes as its key (null and 0: no key); else 0. The
    // key itself never leaves the store.
    virtual std::int32_t ConfigKeyMatches(const char* key, std::int32_t length) = 0;

    // Slot 6. Number of live instances of the log component (CID_LOG) or the
    // configuration store (CID_CONFIG_STORE); 0 for any other identifier.
    virtual std::int32_t GetLiveCount(ComponentId id) = 0;

protected:
    ~IVabFactServiceControl() = default;
};

// The export that gives the control interface (never null).
inline constexpr char kVabFactServiceControlExport[] = "VabFactServiceControl";
using PFN_VabFactServiceControl = IVabFactServiceControl* (*)();
