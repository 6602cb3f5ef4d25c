// CFieldBuffer: the indexed field buffer the game reads from its shared-memory block.
//
// Layout (little-endian, no padding): int32 field count; `count` int32 body offsets (entry
// n-1 for field n, 0 when the field is not written); then the bodies, each right after the
// previous one. Bodies: int (int32 4, int32 value), bytes (int32 n, n bytes), string (int32
// L = 2 * characters + 2, the UTF-16 characters, a 16-bit 0). Field 20 is a table: one int32
// row offset per server (the count is field 17's value, read back), then the rows, each 16
// int32 column offsets followed by the column bodies. Every offset counts from the block's
// start.
//
// The buffer knows the block's size: a write that would pass its end writes nothing and
// fails, and a read never looks outside it, whatever the offsets in the block say (the game
// or an old block may have left anything there).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::int32_t kFieldCount = 32;
inline constexpr std::int32_t kTableField = 20;
inline constexpr std::int32_t kTableCountField = 17;
inline constexpr std::int32_t kColumnCount = 16;
inline constexpr std::int32_t kMaxTableRows = 128;

class CFieldBuffer {
public:
    CFieldBuffer() = default;
    CFieldBuffer(const CFieldBuffer&) = delete;
    CFieldBuffer& operator=(const CFieldBuffer&) = delete;

    // ---- writer -------------------------------------------------------------------------

    // Starts a block of `size` bytes at `block`: the header value kFieldCount, `count` zero
    // offsets, the cursor after them. 0 for a null block, a count outside 1-kFieldCount or
    // a block too small for the header.
    std::int32_t Begin(void* block, std::size_t size, std::int32_t count);

    // Record the field's offset and write its body. 0 when the body does not fit the block
    // (nothing written) or no block was begun; n below 0 counts as 0.
    std::int32_t WriteInt(std::int32_t field, std::int32_t value);
    std::int32_t WriteBytes(std::int32_t field, const void* bytes, std::int32_t n);
    // The text up to its terminator, cut to limitBytes / 2 characters (a surrogate pair the
    // cut would split goes whole). Null writes an empty text.
    std::int32_t WriteString(std::int32_t field, const char16_t* text, std::int32_t limitBytes);

    // Field 20: records its offset, reads field 17 back (0 unless it is an int body whose
    // value is 0-kMaxTableRows) and reserves that many row offsets.
    std::int32_t BeginTable();
    // Records the cursor as row `row`'s offset (1-based, up to the table's row count).
    std::int32_t BeginRow(std::int32_t row);
    // Advances the cursor over n zero column offsets.
    std::int32_t ReserveColumns(std::int32_t n);
    std::int32_t WriteRowInt(std::int32_t row, std::int32_t column, std::int32_t value);
    std::int32_t WriteRowBytes(std::int32_t row, std::int32_t column, const void* bytes,
                               std::int32_t n);
    std::int32_t WriteRowString(std::int32_t row, std::int32_t column, const char16_t* text,
                                std::int32_t limitBytes);

    // Bytes used from the block's start.
    std::size_t Used() const { return m_cursor; }

    // ---- reader -------------------------------------------------------------------------

    // Reads the block of `size` bytes at `block` (its field count from the header, at most
    // kFieldCount). 0 for a null block or a bad header.
    std::int32_t Attach(const void* block, std::size_t size);

    // 1 and *value when the field is an int body (length 4).
    std::int32_t ReadInt(std::int32_t field, std::int32_t* value) const;
    // The field's bytes: *length in: the buffer's size, out: the body's length (with a null
    // buffer, only the length). The buffer is cleared and gets at most its size.
    std::int32_t ReadBytes(std::int32_t field, void* buffer, std::int32_t* length) const;
    // The field's text: *length in: the buffer's size in bytes, out: the body's length L.
    // Copies (terminator included) only when the buffer holds the whole body and the body
    // ends with its terminator; 0 otherwise.
    std::int32_t ReadString(std::int32_t field, char16_t* buffer, std::int32_t* length) const;
    std::int32_t ReadRowInt(std::int32_t column, std::int32_t* value, std::int32_t row) const;
    std::int32_t ReadRowBytes(std::int32_t column, void* buffer, std::int32_t* length,
                              std::int32_t row) const;
    std::int32_t ReadRowString(std::int32_t column, char16_t* buffer, std::int32_t* length,
                               std::int32_t row) const;

private:
    void Reset();
    bool Fits(std::size_t bytes) const;
    void PutInt32(std::size_t offset, std::int32_t value);
    bool GetInt32(std::size_t offset, std::int32_t* value) const;
    // The body offset of a field / row column; 0 when unwritten or outside the block.
    std::size_t FieldOffset(std::int32_t field) const;
    std::size_t ColumnOffset(std::int32_t column, std::int32_t row) const;
    std::int32_t Record(std::int32_t field);
    std::int32_t RecordColumn(std::int32_t row, std::int32_t column);
    std::int32_t PutBytesBody(const void* bytes, std::int32_t n);
    std::int32_t PutStringBody(const char16_t* text, std::int32_t limitBytes);
    std::int32_t ReadIntAt(std::size_t body, std::int32_t* value) const;
    std::int32_t ReadBytesAt(std::size_t body, void* buffer, std::int32_t* length) const;
    std::int32_t ReadStringAt(std::size_t body, char16_t* buffer, std::int32_t* length) const;

    std::uint8_t* m_block = nullptr;     // writer
    const std::uint8_t* m_view = nullptr;  // reader (the writer's block once begun)
    std::size_t m_size = 0;
    std::int32_t m_count = 0;
    std::size_t m_cursor = 0;
    std::size_t m_rowTable = 0;  // offset of field 20's row offsets; 0 before BeginTable
    std::int32_t m_rows = 0;
    std::size_t m_rowStart[kMaxTableRows] = {};
};
