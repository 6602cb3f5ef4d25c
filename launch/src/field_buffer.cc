/*
 * Builds and reads a self-describing block of length-prefixed little-endian values in
 * caller-supplied memory. The block begins with a field count and one 32-bit offset slot per
 * field. Each write appends a body (a 4-byte length, then the bytes) at the cursor and records the
 * body's offset in that field's slot, where 0 means absent. A table of rows can be appended: a
 * per-row offset table, then for each row a run of column slots followed by the column bodies.
 * Begin prepares a writable block and Attach a read-only view of one, and every read goes through
 * GetInt32's range check.
 */
#include "launch/field_buffer.h"

#include <cstring>

#include "plat/codepage.h"

namespace {

// Byte length of the leading field count. The per-field offset slots start right after it, so
// field f's slot is at 4 + 4*(f-1), e.g. field 3 at byte 12.
constexpr std::size_t kHeaderOffsets = 4;

}  // namespace

// Returns every member to the detached state. Begin and Attach both call it first, so a failed
// start leaves no block, view or row table from an earlier use.
void CFieldBuffer::Reset() {
    m_block = nullptr;
    m_view = nullptr;
    m_size = 0;
    m_count = 0;
    m_cursor = 0;
    m_rowTable = 0;
    m_rows = 0;
    std::memset(m_rowStart, 0, sizeof(m_rowStart));
}

// Tells whether bytes more bytes can be appended at the cursor. Checking m_cursor <= m_size before
// the subtraction keeps m_size - m_cursor from wrapping. A null m_block also fails, so a buffer
// set up by Attach cannot be written.
bool CFieldBuffer::Fits(std::size_t bytes) const {
    return m_block != nullptr && m_cursor <= m_size && bytes <= m_size - m_cursor;
}

// Stores value little-endian whatever the host byte order, with no bounds check. Callers check
// Fits first, or write into slots inside the header or row table.
void CFieldBuffer::PutInt32(std::size_t offset, std::int32_t value) {
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 24)};
    std::memcpy(m_block + offset, bytes, 4);
}

bool CFieldBuffer::GetInt32(std::size_t offset, std::int32_t* value) const {
    // The offset > m_size test comes first so that m_size - offset cannot wrap. A success
    // therefore also guarantees offset + 4 <= m_size, which the body readers rely on.
    if (m_view == nullptr || offset > m_size || m_size - offset < 4) return false;
    const std::uint8_t* p = m_view + offset;
    *value = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                       static_cast<std::uint32_t>(p[1]) << 8 |
                                       static_cast<std::uint32_t>(p[2]) << 16 |
                                       static_cast<std::uint32_t>(p[3]) << 24);
    return true;
}

// Returns 1 on success, or 0 when the block is null, count lies outside 1..kFieldCount, or size
// cannot hold the header.
std::int32_t CFieldBuffer::Begin(void* block, std::size_t size, std::int32_t count) {
    Reset();
    if (block == nullptr || count < 1 || count > kFieldCount) return 0;
    // Header size: for count 10 it is 4 + 40 = 44 bytes, which is where the first body goes.
    const std::size_t header = kHeaderOffsets + 4 * static_cast<std::size_t>(count);
    if (size < header) return 0;
    m_block = static_cast<std::uint8_t*>(block);
    m_view = m_block;
    m_size = size;
    m_count = count;
    PutInt32(0, kFieldCount);
    // Zeroed slots read as absent, so fields never written are reported missing rather than
    // pointing at old data.
    std::memset(m_block + kHeaderOffsets, 0, header - kHeaderOffsets);
    m_cursor = header;
    return 1;
}

std::int32_t CFieldBuffer::Record(std::int32_t field) {
    // Field numbers outside the table are written but not found.
    if (field >= 1 && field <= m_count) {
        // The slot gets the cursor before the body is appended, so it points at the body's length
        // prefix.
        PutInt32(kHeaderOffsets + 4 * static_cast<std::size_t>(field - 1),
                 static_cast<std::int32_t>(m_cursor));
    }
    return 1;
}

std::int32_t CFieldBuffer::RecordColumn(std::int32_t row, std::int32_t column) {
    // Out-of-range rows or columns are ignored, like unknown fields in Record, and the body is
    // still written. The slot address comes from m_rowStart, set by BeginRow, whose first
    // kColumnCount slots ReserveColumns has zeroed.
    if (row < 1 || row > m_rows || column < 1 || column > kColumnCount) return 1;
    PutInt32(m_rowStart[row - 1] + 4 * static_cast<std::size_t>(column - 1),
             static_cast<std::int32_t>(m_cursor));
    return 1;
}

std::int32_t CFieldBuffer::PutBytesBody(const void* bytes, std::int32_t n) {
    // A negative length or a null source writes an empty body, matching the size the callers check
    // with Fits.
    if (n < 0 || bytes == nullptr) n = 0;
    PutInt32(m_cursor, n);
    if (n > 0) std::memcpy(m_block + m_cursor + 4, bytes, static_cast<std::size_t>(n));
    m_cursor += 4 + static_cast<std::size_t>(n);
    return 1;
}

namespace {

// Characters of `text` to write under a limit of `limitBytes`: up to the terminator, at most
// limitBytes / 2, without the first half of a pair the cut would split.
std::size_t StringChars(const char16_t* text, std::int32_t limitBytes) {
    // Example: limitBytes 6 gives limit 3. For "abcd" the scan stops at 3, and if text[2] is a
    // high and text[3] a low surrogate, n drops to 2. An odd limit rounds down, so 7 also gives 3,
    // and a limit below 2 keeps nothing.
    if (text == nullptr || limitBytes < 2) return 0;
    const std::size_t limit = static_cast<std::size_t>(limitBytes) / 2;
    std::size_t n = 0;
    while (n < limit && text[n] != u'\0') ++n;
    if (n == limit && n > 0 && text[n] != u'\0' && plat::IsHighSurrogate(text[n - 1]) &&
        plat::IsLowSurrogate(text[n])) {
        --n;
    }
    return n;
}

}  // namespace

// The length prefix counts the characters plus the two-byte terminator, so a null or empty text
// becomes a 2-byte body. Each unit is stored low byte first, matching ReadStringAt. Room for 6 +
// 2*chars must already have been checked.
std::int32_t CFieldBuffer::PutStringBody(const char16_t* text, std::int32_t limitBytes) {
    const std::size_t chars = StringChars(text, limitBytes);
    PutInt32(m_cursor, static_cast<std::int32_t>(2 * chars + 2));
    std::uint8_t* out = m_block + m_cursor + 4;
    for (std::size_t i = 0; i < chars; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    out[2 * chars] = 0;
    out[2 * chars + 1] = 0;
    m_cursor += 4 + 2 * chars + 2;
    return 1;
}

// An int body is a length of 4 followed by the value, 8 bytes in all. ReadIntAt accepts only that
// length.
std::int32_t CFieldBuffer::WriteInt(std::int32_t field, std::int32_t value) {
    if (!Fits(8)) return 0;
    Record(field);
    PutInt32(m_cursor, 4);
    PutInt32(m_cursor + 4, value);
    m_cursor += 8;
    return 1;
}

std::int32_t CFieldBuffer::WriteBytes(std::int32_t field, const void* bytes, std::int32_t n) {
    // The room needed mirrors PutBytesBody: the length prefix, plus n only when n is positive and
    // bytes is non-null.
    const std::size_t body = 4 + static_cast<std::size_t>(n > 0 && bytes != nullptr ? n : 0);
    if (!Fits(body)) return 0;
    Record(field);
    return PutBytesBody(bytes, n);
}

std::int32_t CFieldBuffer::WriteString(std::int32_t field, const char16_t* text,
                                       std::int32_t limitBytes) {
    // Room is 4 bytes of length, 2 of terminator and 2 for each character StringChars keeps.
    if (!Fits(6 + 2 * StringChars(text, limitBytes))) return 0;
    Record(field);
    return PutStringBody(text, limitBytes);
}

// Appends the row offset table as the kTableField body, with no length prefix. Its size comes from
// the integer already written under kTableCountField, so that field has to be written before this
// call. A missing count, or one outside 0..kMaxTableRows, fails.
std::int32_t CFieldBuffer::BeginTable() {
    if (m_block == nullptr) return 0;
    std::int32_t rows = 0;
    if (ReadInt(kTableCountField, &rows) == 0 || rows < 0 || rows > kMaxTableRows) return 0;
    const std::size_t bytes = 4 * static_cast<std::size_t>(rows);
    if (!Fits(bytes)) return 0;
    Record(kTableField);
    std::memset(m_block + m_cursor, 0, bytes);
    // m_rowTable stays 0 until here, and BeginRow refuses every row while it is 0. Offset 0 always
    // lies inside the header, so it never names a real table.
    m_rowTable = m_cursor;
    m_rows = rows;
    m_cursor += bytes;
    return 1;
}

// Marks the cursor as the start of this row's column slots, both in m_rowStart and in the block's
// row table. ReserveColumns must follow before the row's columns are written, since RecordColumn
// addresses slots from this start.
std::int32_t CFieldBuffer::BeginRow(std::int32_t row) {
    if (m_rowTable == 0 || row < 1 || row > m_rows) return 0;
    m_rowStart[row - 1] = m_cursor;
    PutInt32(m_rowTable + 4 * static_cast<std::size_t>(row - 1),
             static_cast<std::int32_t>(m_cursor));
    return 1;
}

// Appends n zeroed 4-byte slots without a length prefix; a zero slot means the column is absent. n
// of 0 appends nothing and succeeds.
std::int32_t CFieldBuffer::ReserveColumns(std::int32_t n) {
    if (n < 0) return 0;
    const std::size_t bytes = 4 * static_cast<std::size_t>(n);
    if (!Fits(bytes)) return 0;
    std::memset(m_block + m_cursor, 0, bytes);
    m_cursor += bytes;
    return 1;
}

// Same body layout as WriteInt, but the offset goes into the row's column slot instead of the
// header.
std::int32_t CFieldBuffer::WriteRowInt(std::int32_t row, std::int32_t column, std::int32_t value) {
    if (!Fits(8)) return 0;
    RecordColumn(row, column);
    PutInt32(m_cursor, 4);
    PutInt32(m_cursor + 4, value);
    m_cursor += 8;
    return 1;
}

std::int32_t CFieldBuffer::WriteRowBytes(std::int32_t row, std::int32_t column, const void* bytes,
                                         std::int32_t n) {
    const std::size_t body = 4 + static_cast<std::size_t>(n > 0 && bytes != nullptr ? n : 0);
    if (!Fits(body)) return 0;
    RecordColumn(row, column);
    return PutBytesBody(bytes, n);
}

std::int32_t CFieldBuffer::WriteRowString(std::int32_t row, std::int32_t column,
                                          const char16_t* text, std::int32_t limitBytes) {
    if (!Fits(6 + 2 * StringChars(text, limitBytes))) return 0;
    RecordColumn(row, column);
    return PutStringBody(text, limitBytes);
}

// ---- reader -------------------------------------------------------------------------------

std::int32_t CFieldBuffer::Attach(const void* block, std::size_t size) {
    // Attaches read-only: only m_view is set, so m_block stays null and every write fails Fits.
    // The count at offset 0 must lie in 1..kFieldCount and its slots must fit in size; otherwise
    // the buffer is reset and 0 returned.
    Reset();
    if (block == nullptr) return 0;
    m_view = static_cast<const std::uint8_t*>(block);
    m_size = size;
    std::int32_t count = 0;
    if (!GetInt32(0, &count) || count < 1 || count > kFieldCount ||
        size < kHeaderOffsets + 4 * static_cast<std::size_t>(count)) {
        Reset();
        return 0;
    }
    m_count = count;
    return 1;
}

// A slot holding 0 or less means absent and gives 0, which every *At reader treats as missing.
std::size_t CFieldBuffer::FieldOffset(std::int32_t field) const {
    std::int32_t offset = 0;
    if (field < 1 || field > m_count ||
        !GetInt32(kHeaderOffsets + 4 * static_cast<std::size_t>(field - 1), &offset) ||
        offset <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(offset);
}

// Takes three hops: the kTableField body gives the row table, the row's entry gives its column
// slots, and the column's slot gives the body. Any zero or out-of-range link returns 0.
std::size_t CFieldBuffer::ColumnOffset(std::int32_t column, std::int32_t row) const {
    const std::size_t table = FieldOffset(kTableField);
    if (table == 0 || row < 1 || column < 1 || column > kColumnCount) return 0;
    std::int32_t rowStart = 0;
    std::int32_t offset = 0;
    if (!GetInt32(table + 4 * static_cast<std::size_t>(row - 1), &rowStart) || rowStart <= 0 ||
        !GetInt32(static_cast<std::size_t>(rowStart) + 4 * static_cast<std::size_t>(column - 1),
                  &offset) ||
        offset <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(offset);
}

std::int32_t CFieldBuffer::ReadIntAt(std::size_t body, std::int32_t* value) const {
    std::int32_t length = 0;
    std::int32_t v = 0;
    // Accepts only a body whose length prefix is exactly 4. value may be null to test presence
    // only.
    if (body == 0 || !GetInt32(body, &length) || length != 4 || !GetInt32(body + 4, &v)) return 0;
    if (value != nullptr) *value = v;
    return 1;
}

std::int32_t CFieldBuffer::ReadBytesAt(std::size_t body, void* buffer,
                                       std::int32_t* length) const {
    std::int32_t n = 0;
    // GetInt32(body) succeeding guarantees m_size - body >= 4, so m_size - body - 4 cannot wrap
    // here.
    if (body == 0 || length == nullptr || !GetInt32(body, &n) || n < 0 ||
        static_cast<std::size_t>(n) > m_size - body - 4) {
        return 0;
    }
    if (buffer != nullptr) {
        // *length enters as the buffer's room in bytes and leaves as the stored length. With room
        // 8 and 12 stored bytes, 8 are copied, *length becomes 12, and the call still returns 1. A
        // shorter body leaves the rest of the buffer zeroed, and a null buffer only reports the
        // length.
        const std::int32_t room = *length > 0 ? *length : 0;
        std::memset(buffer, 0, static_cast<std::size_t>(room));
        std::memcpy(buffer, m_view + body + 4, static_cast<std::size_t>(n < room ? n : room));
    }
    *length = n;
    return 1;
}

std::int32_t CFieldBuffer::ReadStringAt(std::size_t body, char16_t* buffer,
                                        std::int32_t* length) const {
    std::int32_t n = 0;
    // A string body must be whole UTF-16 units, hold at least the terminator, and end in a zero
    // unit; anything else fails.
    if (body == 0 || length == nullptr || !GetInt32(body, &n) || n < 2 || n % 2 != 0 ||
        static_cast<std::size_t>(n) > m_size - body - 4) {
        return 0;
    }
    const std::uint8_t* text = m_view + body + 4;
    if (text[n - 2] != 0 || text[n - 1] != 0) return 0;
    if (buffer == nullptr) {
        *length = n;
        return 1;
    }
    // Room is in bytes. When it is too small the call fails but *length still reports the size
    // needed: room 8 for a 10-byte body gives 0 with *length 10. The copy includes the terminator.
    const std::int32_t room = *length;
    *length = n;
    if (room < n) return 0;
    for (std::int32_t i = 0; i < n / 2; ++i) {
        buffer[i] = static_cast<char16_t>(text[2 * i] | text[2 * i + 1] << 8);
    }
    return 1;
}

// Readers by field number and by row and column each resolve an offset and share the *At decoders,
// so absent fields and malformed bodies fail the same way.
std::int32_t CFieldBuffer::ReadInt(std::int32_t field, std::int32_t* value) const {
    return ReadIntAt(FieldOffset(field), value);
}

std::int32_t CFieldBuffer::ReadBytes(std::int32_t field, void* buffer, std::int32_t* length) const {
    return ReadBytesAt(FieldOffset(field), buffer, length);
}

std::int32_t CFieldBuffer::ReadString(std::int32_t field, char16_t* buffer,
                                      std::int32_t* length) const {
    return ReadStringAt(FieldOffset(field), buffer, length);
}

std::int32_t CFieldBuffer::ReadRowInt(std::int32_t column, std::int32_t* value,
                                      std::int32_t row) const {
    return ReadIntAt(ColumnOffset(column, row), value);
}

std::int32_t CFieldBuffer::ReadRowBytes(std::int32_t column, void* buffer, std::int32_t* length,
                                        std::int32_t row) const {
    return ReadBytesAt(ColumnOffset(column, row), buffer, length);
}

std::int32_t CFieldBuffer::ReadRowString(std::int32_t column, char16_t* buffer,
                                         std::int32_t* length, std::int32_t row) const {
    return ReadStringAt(ColumnOffset(column, row), buffer, length);
}
