#include "framework/text_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "framework/module_path.h"
#include "plat/codepage.h"
#include "plat/file.h"
#include "plat/format.h"

namespace {

constexpr char16_t kCR = 0x000D;
constexpr char16_t kLF = 0x000A;
constexpr int kFullPathCapacity = 260;

bool IsLineBreakByte(std::uint8_t b) {
    return b == 0x0D || b == 0x0A;
}

// Length in bytes of the ANSI character that starts at text[0], looking at no more than
// avail bytes: the shortest sequence that converts on its own. 1 for a byte that starts no
// character (it converts to a replacement character wherever it is cut).
std::uint32_t AnsiCharLength(const std::uint8_t* text, std::uint32_t avail) {
    if (text[0] < 0x80) return 1;
    const std::uint32_t most = std::min<std::uint32_t>(avail, 4);
    for (std::uint32_t n = 1; n <= most; ++n) {
        const std::string_view bytes(reinterpret_cast<const char*>(text), n);
        if (plat::CodePageToUtf16(plat::CP_ACP, bytes, plat::ConvertMode::kStrict).ok()) {
            return n;
        }
    }
    return 1;
}

// Where a line of more than limit bytes is cut: after the last character that ends within
// limit bytes, so that no double-byte character is split between two reads. `line` holds at
// least limit + 1 bytes before its line break or the end of the block (avail bytes in all).
// Only a first character longer than limit itself is split, so every cut makes progress.
std::uint32_t CutBoundary(const std::uint8_t* line, std::uint32_t limit, std::uint32_t avail) {
    std::uint32_t at = 0;
    while (at < limit) {
        std::uint32_t charAvail = 0;
        while (charAvail < 4 && at + charAvail < avail && !IsLineBreakByte(line[at + charAvail])) {
            ++charAvail;
        }
        const std::uint32_t length = AnsiCharLength(line + at, charAvail);
        if (at + length > limit) break;
        at += length;
    }
    return at == 0 ? limit : at;
}

// ASCII bytes as UTF-16 units; the two never overlap (a loop the compiler widens many units
// at a time).
void WidenAscii(const std::uint8_t* __restrict from, std::uint32_t n, char16_t* __restrict to) {
    for (std::uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

// ---- construction ---------------------------------------------------------------------

CTextFile::CTextFile()
    : m_nOpenMode(0), m_hFile(plat::INVALID_HANDLE_VALUE), m_nLoadedPos(0), m_nLoadedSize(0) {
    FreeLoaded();
}

CTextFile::~CTextFile() {
    if (m_hFile != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(m_hFile);
}

std::int32_t CTextFile::Uninitialize() {
    Close();
    FreeLoaded();
    return 0;
}

plat::HANDLE CTextFile::OpenByName(const char16_t* path, std::uint32_t access,
                                   std::uint32_t disposition) {
    char16_t full[kFullPathCapacity] = {};
    if (ScalePath2AbsolutePath(path, full, kFullPathCapacity) == 0 || full[0] == u'\0') {
        return plat::INVALID_HANDLE_VALUE;
    }
    return plat::CreateFile(full, access, disposition, plat::FILE_ATTRIBUTE_NORMAL);
}

// ---- line file --------------------------------------------------------------------------

std::int32_t CTextFile::OpenRead(const char16_t* path) {
    Close();
    m_hFile = OpenByName(path, plat::GENERIC_READ, plat::OPEN_EXISTING);
    if (m_hFile == plat::INVALID_HANDLE_VALUE) return 0;
    m_nOpenMode = 1;
    return 1;
}

std::int32_t CTextFile::OpenWrite(const char16_t* path, std::int32_t append) {
    Close();
    m_hFile = OpenByName(path, plat::GENERIC_WRITE,
                         append != 0 ? plat::OPEN_ALWAYS : plat::CREATE_ALWAYS);
    if (m_hFile == plat::INVALID_HANDLE_VALUE) return 0;
    m_nOpenMode = 2;
    if (append != 0) plat::SetFilePointerEx(m_hFile, 0, nullptr, plat::FILE_END);
    return 1;
}

std::int32_t CTextFile::Close() {
    std::int32_t closed = 0;
    if (m_hFile != plat::INVALID_HANDLE_VALUE) {
        closed = plat::CloseHandle(m_hFile) ? 1 : 0;
    }
    m_hFile = plat::INVALID_HANDLE_VALUE;
    m_nOpenMode = 0;
    return closed;
}

bool CTextFile::ReadUnit(char16_t* unit) {
    std::uint32_t read = 0;
    if (!plat::ReadFile(m_hFile, unit, sizeof(*unit), &read)) return false;
    if (read == sizeof(*unit)) return true;
    // A lone last byte is no unit: leave it where it is, so the position stays even.
    if (read != 0) {
        plat::SetFilePointerEx(m_hFile, -static_cast<std::int64_t>(read), nullptr,
                               plat::FILE_CURRENT);
    }
    return false;
}

void CTextFile::StepBack(std::uint32_t units) {
    if (units == 0) return;
    plat::SetFilePointerEx(m_hFile, -2 * static_cast<std::int64_t>(units), nullptr,
                           plat::FILE_CURRENT);
}

std::int32_t CTextFile::ReadLine(char16_t* buf, std::int32_t count, std::int32_t* complete) {
    if (m_hFile == plat::INVALID_HANDLE_VALUE || buf == nullptr || complete == nullptr ||
        count < 2) {
        return 0;
    }
    *complete = 1;
    std::int32_t result = 0;
    std::int32_t i = 0;
    for (;;) {
        char16_t unit = 0;
        if (!ReadUnit(&unit)) {
            buf[i] = u'\0';
            break;
        }
        result = 1;
        if (unit == kCR || unit == kLF) {
            buf[i] = u'\0';
            // One LF right after either terminator belongs to the same line break.
            char16_t next = 0;
            if (ReadUnit(&next) && next != kLF) StepBack(1);
            break;
        }
        if (i < count - 1) {
            buf[i++] = unit;
            continue;
        }
        // The buffer is full: the unit that did not fit starts the next read.
        *complete = 0;
        buf[count - 1] = u'\0';
        StepBack(1);
        break;
    }
    return result;
}

std::int32_t CTextFile::GetLineLength() {
    if (m_hFile == plat::INVALID_HANDLE_VALUE) return 0;
    std::uint32_t length = 0;
    std::uint32_t read = 0;
    char16_t unit = 0;
    while (ReadUnit(&unit)) {
        ++read;
        if (unit == kCR || unit == kLF) break;
        ++length;
    }
    StepBack(read);
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(length, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t CTextFile::WriteLine(const char16_t* text) {
    if (m_hFile == plat::INVALID_HANDLE_VALUE || text == nullptr) return 0;
    const std::size_t length = std::char_traits<char16_t>::length(text);
    if (length > std::numeric_limits<std::uint32_t>::max() / sizeof(char16_t)) return 0;
    const auto bytes = static_cast<std::uint32_t>(length * sizeof(char16_t));
    std::uint32_t written = 0;
    if (!plat::WriteFile(m_hFile, text, bytes, &written) || written != bytes) return 0;
    static constexpr char16_t kLineBreak[2] = {kCR, kLF};
    if (!plat::WriteFile(m_hFile, kLineBreak, sizeof(kLineBreak), &written) ||
        written != sizeof(kLineBreak)) {
        return 0;
    }
    return 1;
}

std::int32_t CTextFile::Printf(const char16_t* format, ...) {
    if (format == nullptr) return 0;
    char16_t line[kTextFilePrintfCapacity] = {};
    va_list args;
    va_start(args, format);
    const plat::FormatResult formatted =
        plat::VFormatEx(line, kTextFilePrintfCapacity, format, args);
    va_end(args);
    // A text longer than the buffer is written cut; a format that cannot be applied to its
    // arguments writes nothing rather than an empty line.
    if (formatted.status != plat::FormatStatus::kOk &&
        formatted.status != plat::FormatStatus::kTruncated) {
        return 0;
    }
    return WriteLine(line);
}

std::uint32_t CTextFile::Seek(std::int32_t distance, std::int32_t method) {
    return plat::SetFilePointer(m_hFile, distance, nullptr, static_cast<std::uint32_t>(method));
}

std::uint32_t CTextFile::GetSize() {
    if (m_hFile == plat::INVALID_HANDLE_VALUE) return 0;
    std::int64_t size = 0;
    if (!plat::GetFileSizeEx(m_hFile, &size)) return 0;
    return static_cast<std::uint32_t>(size);
}

std::int32_t CTextFile::Read(char16_t* buf, std::int32_t count, std::int32_t terminate) {
    if (m_nOpenMode != 1 || buf == nullptr || count < 1) return 0;
    std::uint32_t units = static_cast<std::uint32_t>(count);
    if (terminate != 0) {
        buf[count - 1] = u'\0';
        --units;
    }
    std::uint32_t read = 0;
    return plat::ReadFile(m_hFile, buf, units * sizeof(char16_t), &read) ? 1 : 0;
}

// ---- whole-file reader -----------------------------------------------------------------

std::int32_t CTextFile::LoadWhole(const char16_t* path) {
    FreeLoaded();
    const plat::HANDLE file = OpenByName(path, plat::GENERIC_READ, plat::OPEN_EXISTING);
    if (file == plat::INVALID_HANDLE_VALUE) return 0;
    std::int32_t result = 0;
    std::int64_t size = 0;
    // Sizes are 32-bit here; a larger file is refused rather than loaded in part.
    if (plat::GetFileSizeEx(file, &size) && size > 0 &&
        size <= std::numeric_limits<std::uint32_t>::max()) {
        const auto size32 = static_cast<std::uint32_t>(size);
        // Not zeroed: the read fills it, and a short read fails the load.
        m_pLoaded.reset(new (std::nothrow) std::uint8_t[size32]);
        if (m_pLoaded != nullptr) {
            m_nLoadedSize = size32;
            std::uint32_t read = 0;
            result = plat::ReadFile(file, m_pLoaded.get(), size32, &read) && read == size32;
        }
    }
    plat::CloseHandle(file);
    // A failed load hands out no line, and none of the unread bytes.
    if (result == 0) FreeLoaded();
    return result;
}

std::int32_t CTextFile::ReadLoadedLine(char16_t* buf, std::int32_t count, std::int32_t* complete) {
    return TakeAnsiLine(m_pLoaded.get(), m_nLoadedSize, &m_nLoadedPos, buf, count, complete);
}

void CTextFile::FreeLoaded() {
    m_pLoaded.reset();
    m_nLoadedSize = 0;
    m_nLoadedPos = 0;
}

std::int32_t TakeAnsiLine(const std::uint8_t* data, std::uint32_t size, std::uint32_t* pos,
                          char16_t* buf, std::int32_t count, std::int32_t* complete) {
    if (data == nullptr || pos == nullptr || buf == nullptr || complete == nullptr || count < 2) {
        if (buf != nullptr && count >= 1) buf[0] = u'\0';
        return 0;
    }
    *complete = 1;
    buf[0] = u'\0';
    const std::uint32_t start = *pos;
    if (start >= size) return 0;

    // The line's bytes, counted up to one past what the buffer takes.
    const std::uint32_t limit = static_cast<std::uint32_t>(count - 1);
    const std::uint32_t avail = size - start;
    const std::uint8_t* line = data + start;
    // Long lists are read line by line: the line break is looked for many bytes at a time,
    // and the usual line (ASCII, no zero byte) is known as such in one more pass.
    const std::uint32_t end = std::min<std::uint32_t>(avail, limit + 1);
    const void* lf = std::memchr(line, 0x0A, end);
    const std::uint32_t lfAt =
        lf != nullptr ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(lf) - line)
                      : end;
    const void* cr = std::memchr(line, 0x0D, lfAt);
    const std::uint32_t n =
        cr != nullptr ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(cr) - line)
                      : lfAt;
    // 1-0x7F lands on 0-0x7E, a zero byte and anything beyond ASCII above.
    std::uint8_t most = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        most = std::max<std::uint8_t>(most, static_cast<std::uint8_t>(line[i] - 1));
    }
    const bool plain = most < 0x7F;

    std::uint32_t length = n;
    std::uint32_t next = start + n;
    if (n > limit) {
        // Too long: cut, and leave the rest where the next call starts.
        length = CutBoundary(line, limit, avail);
        next = start + length;
        *complete = 0;
    } else if (n < avail) {
        // LF ends a line alone; CR takes one LF after it.
        ++next;
        if (line[n] == 0x0D && next < size && data[next] == 0x0A) ++next;
    }
    *pos = next;

    std::uint32_t ascii = length;
    if (!plain) {
        // The text ends at the line's first zero byte.
        const void* zero = std::memchr(line, 0, length);
        if (zero != nullptr) {
            length = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - line);
        }
        ascii = 0;
        while (ascii < length && line[ascii] < 0x80) ++ascii;
    }
    // ASCII reads the same in every ANSI code page the platform accepts: widened as it is,
    // with no conversion.
    if (ascii == length) {
        WidenAscii(line, length, buf);
        buf[length] = u'\0';
        return 1;
    }
    if (length > 0) {
        const std::string_view bytes(reinterpret_cast<const char*>(line), length);
        plat::ConvertResult<std::u16string> text =
            plat::CodePageToUtf16(plat::CP_ACP, bytes, plat::ConvertMode::kSubstitute);
        if (text.ok()) {
            const std::u16string& units = text.value();
            // Never more units than bytes; cut all the same rather than overrun.
            const std::size_t kept = std::min<std::size_t>(units.size(), limit);
            if (kept < units.size()) *complete = 0;
            std::copy_n(units.data(), kept, buf);
            buf[kept] = u'\0';
        }
    }
    return 1;
}
