/*
 * Fills and checks the shared block handed to a game process, built with CFieldBuffer.
 * WriteGameSharedMemory creates or reuses a named file mapping per process id, writes the login
 * ticket, signatures, server rows, optional proxy and paths through WriteGameBlock, then reads
 * them back with CheckGameBlock to log mismatches. It keeps the mapping handle in a process-wide
 * table guarded by a mutex. Source lengths and counts are bounded once by Bound, and writer and
 * checker use the same bounds, so they agree. ZeroGameSharedMemorySecrets later maps a kept block
 * again and wipes the secret field bodies in place.
 */
#include "launch/game_block.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "framework/log_client.h"
#include "launch/field_buffer.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/format.h"
#include "plat/handle.h"
#include "plat/named.h"
#include "plat/runtime_dir.h"

namespace {

constexpr std::int32_t kByteStringCapacity = 128;  // ticket and second byte string of LoginInfo
constexpr std::int32_t kSigInfoCapacity = 1024;
// Caps for the signature block and for each row's data bytes; larger recorded lengths are clamped
// and logged.
constexpr std::int32_t kRowDataCapacity = 1024;
constexpr std::size_t kVersionCut = 19;             // of a 20-character buffer
// Characters of the local version text read when no -v text is given.
constexpr std::size_t kLocalVersionCount = 259;
constexpr std::int32_t kCheckTextBytes = 520;       // the check's read buffer

// A text field read up to its terminator or its end; *cut says it had no terminator.
std::u16string FieldText(const char16_t* field, std::size_t count, bool* cut = nullptr) {
    // Example: with count 4, "ab\0x" gives "ab" with cut false, while "abcd" with no terminator
    // gives all four characters with cut true.
    std::size_t n = 0;
    while (n < count && field[n] != u'\0') ++n;
    if (cut != nullptr) *cut = n == count;
    return std::u16string(field, n);
}

// Keeps value when it lies inside low..high; otherwise it logs value under what and returns the
// nearer bound. For example, -5 with 0..128 gives 0 and 300 gives 128.
std::int32_t Clamp(const char16_t* what, std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value >= low && value <= high) return static_cast<std::int32_t>(value);
    const std::int64_t bounded = value < low ? low : high;
    LogError(u"[Launch][CLaunchUI::WriteSharedMemory]%s %I64d outside %I64d-%I64d, %I64d written",
             what, value, low, high, bounded);
    return static_cast<std::int32_t>(bounded);
}

// Same as FieldText, but logs the field when it has no terminator. The cut text is still used.
std::u16string BoundedText(const char16_t* what, const char16_t* field, std::size_t count) {
    bool cut = false;
    std::u16string text = FieldText(field, count, &cut);
    if (cut) {
        LogError(u"[Launch][CLaunchUI::WriteSharedMemory]%s fills its field without an end, "
                 u"%d characters written",
                 what, static_cast<std::int32_t>(count));
    }
    return text;
}

// The row's 8-bit text in the system code page, up to its terminator or the field's end.
std::u16string RowText(const ServerRow& row, std::int32_t number) {
    // row.text is a fixed char array, so a full field is logged and converted whole. Unmappable
    // characters are substituted, and a failed conversion gives an empty text.
    std::size_t n = 0;
    while (n < sizeof(row.text) && row.text[n] != '\0') ++n;
    if (n == sizeof(row.text)) {
        LogError(u"[Launch][CLaunchUI::WriteSharedMemory]Server %d text fills its field "
                 u"without an end, %d bytes written",
                 number, static_cast<std::int32_t>(n));
    }
    if (n == 0) return std::u16string();
    return plat::AnsiToUtf16(std::string_view(row.text, n), plat::ConvertMode::kSubstitute)
        .value_or(std::u16string());
}

// The values as the block holds them: every source bounded by its record.
struct BoundedSources {
    // Lengths and the row count after Clamp. proxy points at the selected slot, or is null when no
    // slot applies.
    std::int32_t ticketLength = 0;
    std::int32_t extraLength = 0;
    std::int32_t sigInfoLength = 0;
    std::int32_t serverCount = 0;
    std::int32_t netBarLength = 0;
    const ProxyInfo* proxy = nullptr;
};

// s.login, s.sigInfo and s.servers must be non-null, and both callers check them first. A null
// net-bar signature counts as length 0. The proxy is taken only when the selected index lies in
// 0..kProxySlotCount-1 and that slot's type is not kProxyNone.
BoundedSources Bound(const GameBlockSources& s) {
    BoundedSources b;
    b.ticketLength = Clamp(u"Ticket length", s.login->stLength, 0, kByteStringCapacity);
    b.extraLength = Clamp(u"Second byte string length", s.login->webSigLength, 0,
                          kByteStringCapacity);
    b.sigInfoLength = Clamp(u"Signature block length", s.sigInfo->length, 0, kSigInfoCapacity);
    b.serverCount = Clamp(u"Server count", s.servers->count, 0, kMaxTableRows);
    b.netBarLength = Clamp(u"Net-bar signature length",
                           s.netBarSignature != nullptr ? s.netBarLength : 0, 0,
                           kNetBarSignatureSize);
    if (s.proxy != nullptr && s.proxy->selected >= 0 && s.proxy->selected < kProxySlotCount &&
        s.proxy->proxies[s.proxy->selected].type != kProxyNone) {
        b.proxy = &s.proxy->proxies[s.proxy->selected];
    }
    return b;
}

std::int32_t SelectedField(const ServerBlock& servers) {
    // Stores selected + 1 through unsigned arithmetic, so index 2 becomes 3 and -1 wraps to 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(servers.selected) + 1u);
}

// Writes the row table, then for each of count rows reserves kColumnCount slots and writes columns
// 1 to 9. These are name, address, port, channel, server id, attribute, data length, data, and the
// row's code-page text. Byte limits are twice the character counts, so 520 characters give 1040.
// The && chain stops at the first write that does not fit.
bool WriteRows(CFieldBuffer& buffer, const ServerBlock& servers, std::int32_t count) {
    bool ok = buffer.BeginTable() != 0;
    for (std::int32_t r = 1; ok && r <= count; ++r) {
        const ServerRow& row = servers.rows[r - 1];
        const std::int32_t dataLength = Clamp(u"Server data length", row.dataLength, 0,
                                              kRowDataCapacity);
        ok = buffer.BeginRow(r) != 0 && buffer.ReserveColumns(kColumnCount) != 0 &&
             buffer.WriteRowString(r, 1, BoundedText(u"Server name", row.name, 520).c_str(),
                                   1040) != 0 &&
             buffer.WriteRowString(r, 2, BoundedText(u"Server address", row.address, 64).c_str(),
                                   128) != 0 &&
             buffer.WriteRowInt(r, 3, row.port) != 0 &&
             buffer.WriteRowString(r, 4, BoundedText(u"Channel name", row.channel, 64).c_str(),
                                   128) != 0 &&
             buffer.WriteRowInt(r, 5, row.serverId) != 0 &&
             buffer.WriteRowInt(r, 6, row.attribute) != 0 &&
             buffer.WriteRowInt(r, 7, dataLength) != 0 &&
             buffer.WriteRowBytes(r, 8, row.data, dataLength) != 0 &&
             buffer.WriteRowString(r, 9, RowText(row, r).c_str(), 512) != 0;
    }
    return ok;
}

}  // namespace

// The mapping name carries the game's process id, so each game process gets its own block.
std::u16string GameBlockName(std::uint32_t pid) {
    char16_t name[260] = {};
    plat::Format(name, u"KDRM_SHAREDMEMEMORY%u", pid);
    return name;
}

// Prefers the -v text. "PASS: -v " is 9 characters, so at most 10 characters of vText survive the
// cut to kVersionCut. A trailing high surrogate is dropped rather than left unpaired. Otherwise
// the local version is read up to its terminator or 259 characters, and with neither the text is
// empty.
std::u16string GameVersionText(const char16_t* vText, const char16_t* localVersion) {
    if (vText != nullptr && vText[0] != u'\0') {
        std::u16string text = u"PASS: -v ";
        text += vText;
        if (text.size() > kVersionCut) {
            text.resize(kVersionCut);
            if (plat::IsHighSurrogate(text.back())) text.pop_back();
        }
        return text;
    }
    if (localVersion == nullptr) return std::u16string();
    return FieldText(localVersion, kLocalVersionCount);
}

// Returns 1 when every field fits in size, else 0, logging the failure when a write does not fit.
// The sources must include login, signature block and servers.
std::int32_t WriteGameBlock(void* view, std::size_t size, const GameBlockSources& s) {
    if (view == nullptr || s.login == nullptr || s.sigInfo == nullptr || s.servers == nullptr) {
        return 0;
    }
    // Nothing of an earlier block may survive: the game follows whatever offsets it finds.
    std::memset(view, 0, size);
    const BoundedSources b = Bound(s);
    const LoginInfo& login = *s.login;
    const ServerBlock& servers = *s.servers;
    CFieldBuffer buffer;
    // Both lengths are already clamped to 0..128, so each fits the single byte its length field
    // stores.
    const std::uint8_t ticketLength = static_cast<std::uint8_t>(b.ticketLength);
    const std::uint8_t extraLength = static_cast<std::uint8_t>(b.extraLength);
    // Order matters: the server count is written before WriteRows because BeginTable reads its row
    // count back from the block. The && chain stops at the first field that does not fit.
    bool ok =
        buffer.Begin(view, size, kFieldCount) != 0 &&
        buffer.WriteInt(SMF_SERVICE_ID, static_cast<std::int32_t>(s.serviceId)) != 0 &&
        buffer.WriteInt(SMF_UIN, static_cast<std::int32_t>(login.uin)) != 0 &&
        buffer.WriteInt(SMF_SIGNATURE_TIME, login.time) != 0 &&
        buffer.WriteBytes(SMF_SIGNATURE_LENGTH, &ticketLength, 1) != 0 &&
        buffer.WriteBytes(SMF_SIGNATURE, login.st, b.ticketLength) != 0 &&
        buffer.WriteBytes(SMF_SIGNATURE_KEY, login.stKey, sizeof(login.stKey)) != 0 &&
        buffer.WriteBytes(SMF_EXTRA_LENGTH, &extraLength, 1) != 0 &&
        buffer.WriteBytes(SMF_EXTRA_DATA, login.webSig, b.extraLength) != 0 &&
        buffer.WriteInt(SMF_SIGINFO_LENGTH, b.sigInfoLength) != 0 &&
        buffer.WriteBytes(SMF_SIGINFO_DATA, s.sigInfo->data, b.sigInfoLength) != 0 &&
        buffer.WriteInt(SMF_SERVER_COUNT, b.serverCount) != 0 &&
        buffer.WriteInt(SMF_SELECTED_SERVER, SelectedField(servers)) != 0 &&
        buffer.WriteString(SMF_SERVER_NAME,
                           BoundedText(u"Server name", servers.selectedName, 260).c_str(),
                           520) != 0 &&
        buffer.WriteInt(SMF_SERVER_BLOCK_VALUE, servers.value) != 0 &&
        buffer.WriteString(SMF_SERVER_BLOCK_TEXT,
                           BoundedText(u"Server block text", servers.text, 256).c_str(),
                           512) != 0 &&
        WriteRows(buffer, servers, b.serverCount) &&
        buffer.WriteBytes(SMF_NETBAR_SIGNATURE, s.netBarSignature, b.netBarLength) != 0;
    // Proxy fields are written only for a selected, typed slot. The password is cut by FieldText,
    // which writes no log entry.
    if (ok && b.proxy != nullptr) {
        const ProxyInfo& p = *b.proxy;
        ok = buffer.WriteInt(SMF_PROXY_TYPE, p.type) != 0 &&
             buffer.WriteString(SMF_PROXY_HOST,
                                BoundedText(u"Proxy host", p.host, kProxyHostCount).c_str(),
                                64) != 0 &&
             buffer.WriteInt(SMF_PROXY_PORT, p.port) != 0 &&
             buffer.WriteString(SMF_PROXY_USER,
                                BoundedText(u"Proxy user", p.user, kProxyTextCount).c_str(),
                                520) != 0 &&
             buffer.WriteString(SMF_PROXY_PASSWORD, FieldText(p.password, kProxyTextCount).c_str(),
                                520) != 0 &&
             buffer.WriteString(SMF_PROXY_DOMAIN,
                                BoundedText(u"Proxy domain", p.domain, kProxyTextCount).c_str(),
                                520) != 0;
    }
    if (ok && s.hostPath != nullptr && s.hostPath[0] != u'\0') {
        ok = buffer.WriteString(SMF_HOST_PATH, s.hostPath, 1040) != 0;
    }
    if (ok && s.receiverName != nullptr && s.receiverName[0] != u'\0') {
        ok = buffer.WriteString(SMF_RECEIVER_WINDOW, s.receiverName, 1040) != 0;
    }
    // A null version text writes an empty string, since StringChars returns 0 for null.
    if (ok) ok = buffer.WriteString(SMF_VERSION_TEXT, s.versionText, 520) != 0;
    if (!ok) LogError(u"[Launch][CLaunchUI::WriteSharedMemory]The block does not fit %d bytes",
                      static_cast<std::int32_t>(size));
    return ok ? 1 : 0;
}

namespace {

// Reads a text field or column into the check's buffer; false when it is missing or does
// not fit, which counts as a mismatch.
template <class Read>
bool ReadCheckText(Read read, std::u16string* out) {
    // 260 characters, or 520 bytes. A stored string longer than that, terminator included, fails
    // the read and so counts as a mismatch.
    char16_t text[kCheckTextBytes / 2] = {};
    std::int32_t length = kCheckTextBytes;
    if (read(text, &length) == 0) {
        out->clear();
        return false;
    }
    *out = text;
    return true;
}

}  // namespace

// Returns the number of mismatching values, 1 when no valid block attaches, and 0 when a required
// source is null. Expected values come from the same Bound as the writer's, so clamped lengths and
// counts compare as written. Fields such as the extra data, signature block, proxy and version
// text are not read back.
std::int32_t CheckGameBlock(const void* view, std::size_t size, const GameBlockSources& s) {
    if (s.login == nullptr || s.sigInfo == nullptr || s.servers == nullptr) return 0;
    CFieldBuffer reader;
    if (reader.Attach(view, size) == 0) {
        LogError(u"[CLaunchUI::CheckShareMemoryValue]No block\n");
        return 1;
    }
    const BoundedSources b = Bound(s);
    const ServerBlock& servers = *s.servers;
    std::int32_t mismatches = 0;
    // A missing field leaves read at 0, so it counts as a mismatch unless 0 was expected.
    auto checkInt = [&](std::int32_t field, std::int32_t expected, auto log) {
        std::int32_t read = 0;
        reader.ReadInt(field, &read);
        if (read != expected) {
            log(read, expected);
            ++mismatches;
        }
    };
    checkInt(SMF_UIN, static_cast<std::int32_t>(s.login->uin), [](std::int32_t r, std::int32_t e) {
        LogError(u"[CLaunchUI::CheckShareMemoryValue]KX号错误: %d != %d \n", r, e);
    });
    checkInt(SMF_SERVICE_ID, static_cast<std::int32_t>(s.serviceId),
             [](std::int32_t r, std::int32_t e) {
                 LogError(u"[CLaunchUI::CheckShareMemoryValue]ServiceID错误: %d != %d \n", r, e);
             });
    checkInt(SMF_SELECTED_SERVER, SelectedField(servers), [](std::int32_t r, std::int32_t e) {
        LogError(u"[CLaunchUI::CheckShareMemoryValue]选中服务器索引值错误: %d != %d \n", r, e);
    });
    checkInt(SMF_SERVER_COUNT, b.serverCount, [](std::int32_t r, std::int32_t e) {
        LogError(u"[CLaunchUI::CheckShareMemoryValue]服务器数量错误: %d != %d \n", r, e);
    });
    checkInt(SMF_SIGNATURE_TIME, s.login->time, [](std::int32_t r, std::int32_t e) {
        LogError(u"[CLaunchUI::CheckShareMemoryValue]签名时间错误: %d != %d \n", r, e);
    });

    std::uint8_t lengthByte = 0;
    std::int32_t length = 1;
    // The stored length is one byte, so the read room is 1. Any other stored size counts as a
    // mismatch.
    if (reader.ReadBytes(SMF_SIGNATURE_LENGTH, &lengthByte, &length) == 0 || length != 1 ||
        lengthByte != b.ticketLength) {
        LogError(u"[CLaunchUI::CheckShareMemoryValue]签名长度错误: %d\n",
                 static_cast<std::int32_t>(lengthByte));
        ++mismatches;
    }
    auto checkBytes = [&](std::int32_t field, const void* expected, std::int32_t n,
                          const char16_t* message) {
        // The buffer is one byte longer than n, so it is never empty, even when n is 0. Room n
        // means a longer stored body returns a readLength above n and is caught.
        std::vector<std::uint8_t> read(static_cast<std::size_t>(n) + 1);
        std::int32_t readLength = n;
        if (reader.ReadBytes(field, read.data(), &readLength) == 0 || readLength != n ||
            (n > 0 && std::memcmp(read.data(), expected, static_cast<std::size_t>(n)) != 0)) {
            LogError(u"%s", message);
            ++mismatches;
        }
    };
    checkBytes(SMF_SIGNATURE, s.login->st, b.ticketLength,
               u"[CLaunchUI::CheckShareMemoryValue]签名错误! \n");
    checkBytes(SMF_SIGNATURE_KEY, s.login->stKey, sizeof(s.login->stKey),
               u"[CLaunchUI::CheckShareMemoryValue]签名key错误! \n");
    // With no net-bar signature, n is 0 and the empty body written for it compares equal.
    checkBytes(SMF_NETBAR_SIGNATURE, s.netBarSignature, b.netBarLength,
               u"[CLaunchUI::CheckShareMemoryValue]NetBar Signature 错误! \n");

    auto checkText = [&](std::int32_t field, const std::u16string& expected, auto log) {
        std::u16string read;
        const bool ok = ReadCheckText(
            [&](char16_t* text, std::int32_t* n) { return reader.ReadString(field, text, n); },
            &read);
        if (!ok || read != expected) {
            log(read);
            ++mismatches;
        }
    };
    // The expected text is cut the same way BoundedText cut it when writing, but without a second
    // log line.
    checkText(SMF_SERVER_NAME, FieldText(servers.selectedName, 260), [](const std::u16string& r) {
        LogError(u"[CLaunchUI::CheckShareMemoryValue]服务器名称错误 = %s\n", r);
    });
    if (s.receiverName != nullptr && s.receiverName[0] != u'\0') {
        checkText(SMF_RECEIVER_WINDOW, s.receiverName, [](const std::u16string& r) {
            LogError(u"[CLaunchUI::CheckShareMemoryValue]窗口名称错误 = %s\n", r);
        });
    }
    if (s.hostPath != nullptr && s.hostPath[0] != u'\0') {
        checkText(SMF_HOST_PATH, s.hostPath, [](const std::u16string& r) {
            LogError(u"[CLaunchUI::CheckShareMemoryValue]父进程路径 = %s\n", r);
        });
    }

    // Rows are checked up to the clamped count. Only port, server id, attribute, address and
    // channel are compared for each row.
    for (std::int32_t r = 1; r <= b.serverCount; ++r) {
        const ServerRow& row = servers.rows[r - 1];
        auto checkColumn = [&](std::int32_t column, std::int32_t expected, const char16_t* what) {
            std::int32_t read = 0;
            reader.ReadRowInt(column, &read, r);
            if (read != expected) {
                LogError(u"[CLaunchUI::CheckShareMemoryValue]服务器%d: %s %d != %d \n", r, what,
                         read, expected);
                ++mismatches;
            }
        };
        checkColumn(3, row.port, u"Port");
        checkColumn(5, row.serverId, u"ServiceID");
        checkColumn(6, row.attribute, u"Attr");
        auto checkColumnText = [&](std::int32_t column, const std::u16string& expected,
                                   const char16_t* what) {
            std::u16string read;
            const bool ok = ReadCheckText(
                [&](char16_t* text, std::int32_t* n) {
                    return reader.ReadRowString(column, text, n, r);
                },
                &read);
            if (!ok || read != expected) {
                LogError(u"[CLaunchUI::CheckShareMemoryValue]服务器%d: %s 错误 %s = %s\n", r, what,
                         read, expected);
                ++mismatches;
            }
        };
        checkColumnText(2, FieldText(row.address, 64), u"ip");
        checkColumnText(4, FieldText(row.channel, 64), u"频道名");
    }
    return mismatches;
}

namespace {

// Mappings of the blocks written: their handles stay open until the process ends, also when
// the library is unloaded before (only this table goes with it).
std::mutex g_mappingsLock;
// A function-local static built on first use. Both functions that touch it hold g_mappingsLock.
std::map<std::u16string, plat::HANDLE>& Mappings() {
    static std::map<std::u16string, plat::HANDLE> mappings;
    return mappings;
}

}  // namespace

// Returns WriteGameBlock's result, or 0 when the mapping cannot be created, is too small, or
// cannot be mapped. The check's mismatch count only reaches the log. A later call for the same pid
// reuses the kept handle and rewrites the block from scratch.
std::int32_t WriteGameSharedMemory(const GameBlockSources& sources, std::uint32_t pid) {
    const std::u16string name = GameBlockName(pid);
    std::lock_guard<std::mutex> lock(g_mappingsLock);
    plat::HANDLE mapping = nullptr;
    auto found = Mappings().find(name);
    if (found != Mappings().end()) {
        mapping = found->second;
    } else {
        plat::SECURITY_ATTRIBUTES attributes{12, nullptr, false};
        // A mapping of the same name made elsewhere can be returned here, which the size check
        // below catches.
        mapping = plat::CreateFileMapping(plat::INVALID_HANDLE_VALUE, &attributes,
                                          plat::PAGE_READWRITE, 0,
                                          static_cast<std::uint32_t>(kGameBlockSize),
                                          name.c_str());
        if (mapping == nullptr) {
            LogError(u"[Launch][CLaunchUI::WriteSharedMemory]CreateFileMapping %s fail, "
                     u"ErrorCode = %d",
                     name, static_cast<std::int32_t>(plat::GetLastError()));
            return 0;
        }
        // The block holds a session key: that it had to go to a disk is for the log file.
        const std::string onDisk = plat::SharedMemoryOnDiskWarning();
        if (!onDisk.empty()) {
            LogError(u"[Launch][CLaunchUI::WriteSharedMemory]warning: %s",
                     plat::Utf8ToUtf16(onDisk, plat::ConvertMode::kSubstitute).value());
        }
        std::uint64_t size = 0;
        if (!plat::GetFileMappingSize(mapping, &size) || size < kGameBlockSize) {
            // A block of that name made by someone else, too small for ours.
            LogError(u"[Launch][CLaunchUI::WriteSharedMemory]%s has %I64d bytes, not %d", name,
                     static_cast<std::int64_t>(size), static_cast<std::int32_t>(kGameBlockSize));
            plat::CloseHandle(mapping);
            return 0;
        }
    }
    void* view = plat::MapViewOfFile(mapping, plat::FILE_MAP_ALL_ACCESS, 0, 0, kGameBlockSize);
    if (view == nullptr) {
        LogError(u"[Launch][CLaunchUI::WriteSharedMemory]MapViewOfFile fail, ErrorCode = %d",
                 static_cast<std::int32_t>(plat::GetLastError()));
        // Only a handle created in this call is closed; one taken from the table stays open for
        // later calls.
        if (found == Mappings().end()) plat::CloseHandle(mapping);
        return 0;
    }
    // The handle is stored only once a view was mapped, so a failed first attempt leaves no entry
    // and the next call creates the mapping again.
    if (found == Mappings().end()) Mappings().emplace(name, mapping);
    const std::int32_t written = WriteGameBlock(view, kGameBlockSize, sources);
    // Runs on the same view right after writing, and its count is only logged.
    CheckGameBlock(view, kGameBlockSize, sources);
    plat::UnmapViewOfFile(view);
    return written;
}

// Wipes the bodies of the secret fields in place and returns how many were wiped. Length prefixes
// and offsets stay, so readers see zeroed bytes of the same length. Field f's offset slot sits at
// byte 4*f, matching CFieldBuffer's 4 + 4*(f-1).
std::int32_t ZeroGameBlockSecrets(void* view, std::size_t size) {
    static constexpr std::int32_t kSecretFields[] = {SMF_SIGNATURE, SMF_SIGNATURE_KEY,
                                                     SMF_EXTRA_DATA, SMF_SIGINFO_DATA,
                                                     SMF_NETBAR_SIGNATURE, SMF_PROXY_PASSWORD};
    auto* block = static_cast<std::uint8_t*>(view);
    const auto readInt = [&](std::size_t at, std::int32_t* value) {
        // The at > size test comes first so that size - at cannot wrap.
        if (at > size || size - at < sizeof(std::int32_t)) return false;
        std::memcpy(value, block + at, sizeof *value);
        return true;
    };
    std::int32_t count = 0;
    if (block == nullptr || !readInt(0, &count) || count <= 0) return 0;
    std::int32_t zeroed = 0;
    for (std::int32_t field : kSecretFields) {
        std::int32_t offset = 0, length = 0;
        // Skips fields beyond the stored count, absent ones (offset 0), empty ones, and bodies
        // running past size. Example: offset 200 with length 40 zeroes bytes 204 to 243.
        if (field > count || !readInt(static_cast<std::size_t>(field) * 4, &offset) || offset <= 0 ||
            !readInt(static_cast<std::size_t>(offset), &length) || length <= 0) {
            continue;
        }
        const std::size_t body = static_cast<std::size_t>(offset) + sizeof(std::int32_t);
        if (static_cast<std::size_t>(length) > size - body) continue;
        std::memset(block + body, 0, static_cast<std::size_t>(length));
        ++zeroed;
    }
    return zeroed;
}

// Works only on a block this process wrote and kept in the table. It returns 0 when no block
// exists for pid or the view cannot be mapped, and otherwise 1, even if no field was wiped. The
// handle stays open.
std::int32_t ZeroGameSharedMemorySecrets(std::uint32_t pid) {
    std::lock_guard<std::mutex> lock(g_mappingsLock);
    auto found = Mappings().find(GameBlockName(pid));
    if (found == Mappings().end()) return 0;
    void* view = plat::MapViewOfFile(found->second, plat::FILE_MAP_ALL_ACCESS, 0, 0, kGameBlockSize);
    if (view == nullptr) {
        LogError(u"[Launch][CLaunchUI::ClearSharedMemory]MapViewOfFile fail, ErrorCode = %d",
                 static_cast<std::int32_t>(plat::GetLastError()));
        return 0;
    }
    ZeroGameBlockSecrets(view, kGameBlockSize);
    plat::UnmapViewOfFile(view);
    return 1;
}
