// CTextFile (component 183, CID_TEXT_FILE): the module's text file component, reached through
// ITextFile.
//
// Two independent ways of reading and writing text files, sharing no state:
//  - a line file over an open file handle, in UTF-16 units (no byte-order mark is written or
//    recognised): OpenRead / OpenWrite, ReadLine, GetLineLength, WriteLine, Printf, Seek,
//    GetSize, Read, Close;
//  - a whole-file 8-bit line reader: LoadWhole reads a file into memory in one request,
//    ReadLoadedLine hands it out line by line converted from the ANSI code page to UTF-16,
//    FreeLoaded drops it.
//
// Names: a relative name (no ':' anywhere and no leading '\') is taken below the host
// executable's directory ("%s\%s"); any other name is used as it is. A name whose full path
// would have 260 characters or more, and a null name, fail to open: a cut path would name
// another file.
// Only regular files open (plat::CreateFile): a FIFO, socket or device at the name fails at
// once instead of blocking the reader.
//
// Counts are buffer capacities in UTF-16 units, terminator included. `complete` receives 1
// when a whole line fitted and 0 when it was cut; the rest of a cut line is what the next
// read returns, so nothing is dropped.
//
// The component logs nothing and shows nothing; every failure is a 0 result. Sizes and
// positions are 32-bit. An instance is used by one thread at a time; it holds no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/component.h"
#include "framework/component_ids.h"
#include "framework/component_impl.h"
#include "plat/handle.h"

// The interface, in slot order; other modules call it by position. Slots 21 and 22 are the
// component base's Uninitialize (Close, then FreeLoaded) and GetRegistryPath.
struct ITextFile : IComponent {
    // Slot 8. Closes any open line file, then opens `path` for reading (it must exist). The
    // position starts at 0. 1 when opened, 0 otherwise (no file is open then).
    virtual std::int32_t OpenRead(const char16_t* path) = 0;

    // Slot 9. Closes any open line file, then opens `path` for writing: with append non-zero
    // the file is created when missing and the position moves to its end; otherwise the
    // file is created or emptied. 1 when opened, 0 otherwise (no file is open then).
    virtual std::int32_t OpenWrite(const char16_t* path, std::int32_t append) = 0;

    // Slot 10. Closes the line file. 1 when a handle was closed; 0 when none was open or
    // closing failed. A loaded block stays loaded.
    virtual std::int32_t Close() = 0;

    // Slot 11. Reads the next line from the current position into buf[count], without its
    // line break. A line break is CR or LF, and one LF right after either belongs to it.
    // A line longer than count - 1 units comes back as its first count - 1 units with
    // *complete = 0, and the next call goes on with the rest.
    // 1 when a line (possibly empty) was read; 0 at the end of the file (buf[0] = 0). 0 and
    // nothing touched when no file is open, buf or complete is null, or count < 2. A failed
    // read counts as the end of the file.
    virtual std::int32_t ReadLine(char16_t* buf, std::int32_t count, std::int32_t* complete) = 0;

    // Slot 12. Length in units of the line at the current position, without its line break;
    // the position is left where it was. 0 when no file is open.
    virtual std::int32_t GetLineLength() = 0;

    // Slot 13. Writes text's units, then CR LF (the line break is skipped when the text could
    // not be written). 1 when both were written; 0 when no file is open, text is null or a
    // write failed.
    virtual std::int32_t WriteLine(const char16_t* text) = 0;

    // Slot 14. Formats the arguments (the platform's UTF-16 printf rules) into at most 1023
    // units, cutting longer output there, and writes the result with WriteLine. Returns
    // WriteLine's result; 0 without writing anything when format is null or cannot be
    // formatted with its arguments.
    virtual std::int32_t Printf(const char16_t* format, ...) = 0;

    // Slot 15. Moves the position by distance bytes from the start (method 0), the current
    // position (1) or the end (2). The new position, or 0xFFFFFFFF on failure (also when no
    // file is open).
    virtual std::uint32_t Seek(std::int32_t distance, std::int32_t method) = 0;

    // Slot 16. Low 32 bits of the open file's size in bytes; 0 when no file is open.
    virtual std::uint32_t GetSize() = 0;

    // Slot 17. Raw read of units into buf[count] of a file opened for reading: with terminate
    // non-zero, buf[count - 1] = 0 and at most count - 1 units are read; otherwise at most
    // count. 1 when the read request succeeded (a short read included: how much was read is
    // not reported, and nothing is terminated after it). 0 when no file is open for reading,
    // buf is null or count < 1.
    virtual std::int32_t Read(char16_t* buf, std::int32_t count, std::int32_t terminate) = 0;

    // Slot 18. Drops any loaded block, then reads the whole file `path` into memory with one
    // read request. 1 when the whole file was loaded. 0 when it cannot be opened, is empty
    // (nothing is loaded), is 4 GiB or larger, or memory runs out (nothing is loaded), or the
    // read came short (the block stays loaded with the file's size, its unread tail zero).
    virtual std::int32_t LoadWhole(const char16_t* path) = 0;

    // Slot 19. Takes the next line of the loaded block, without its line break (LF; CR; CR LF),
    // converts it from the ANSI code page to UTF-16 and stores it in buf[count]. The text
    // ends at the line's first zero byte. At most count - 1 bytes of the file make one
    // line; a longer line is cut before the first character that does not fit whole, with
    // *complete = 0, and the next call goes on with the rest (so the converted line always
    // fits in buf).
    // 1 when a line (possibly empty) was taken; 0 at the end of the block, when nothing is
    // loaded, buf or complete is null, or count < 2. On a 0 result buf receives an empty
    // string when buf is not null and count >= 1, and *complete is not written.
    virtual std::int32_t ReadLoadedLine(char16_t* buf, std::int32_t count,
                                        std::int32_t* complete) = 0;

    // Slot 20. Frees the loaded block; size and read position become 0.
    virtual void FreeLoaded() = 0;

protected:
    ITextFile() = default;
    ~ITextFile() = default;
};

inline constexpr int kTextFileSlotOpenRead = 8;
inline constexpr int kTextFileSlotFreeLoaded = 20;
inline constexpr int kTextFileSlotUninitialize = 21;
inline constexpr int kTextFileSlotGetRegistryPath = 22;

// Printf formats at most this many units, terminator included.
inline constexpr int kTextFilePrintfCapacity = 1024;

class CTextFile : public TComponentImpl<ITextFile, CID_TEXT_FILE> {
public:
    CTextFile();
    // Gives back what Release has not (nothing, once Release ran Uninitialize).
    ~CTextFile() override;

    std::int32_t OpenRead(const char16_t* path) override;
    std::int32_t OpenWrite(const char16_t* path, std::int32_t append) override;
    std::int32_t Close() override;
    std::int32_t ReadLine(char16_t* buf, std::int32_t count, std::int32_t* complete) override;
    std::int32_t GetLineLength() override;
    std::int32_t WriteLine(const char16_t* text) override;
    std::int32_t Printf(const char16_t* format, ...) override;
    std::uint32_t Seek(std::int32_t distance, std::int32_t method) override;
    std::uint32_t GetSize() override;
    std::int32_t Read(char16_t* buf, std::int32_t count, std::int32_t terminate) override;
    std::int32_t LoadWhole(const char16_t* path) override;
    std::int32_t ReadLoadedLine(char16_t* buf, std::int32_t count, std::int32_t* complete) override;
    void FreeLoaded() override;

    // Release hook: Close, then FreeLoaded.
    std::int32_t Uninitialize() override;

private:
    // Opens the full form of path with `access` and `disposition`; INVALID_HANDLE_VALUE when
    // the name has no full form of fewer than 260 characters or the open fails.
    static plat::HANDLE OpenByName(const char16_t* path, std::uint32_t access,
                                   std::uint32_t disposition);
    // Reads one unit at the position; false at the end of the file or on a failed read.
    bool ReadUnit(char16_t* unit);
    // Moves the position back by `units` units.
    void StepBack(std::uint32_t units);

    std::int32_t m_nOpenMode;                   // 0 none, 1 read, 2 write
    plat::HANDLE m_hFile;                       // the line file, INVALID_HANDLE_VALUE when none
    std::unique_ptr<std::uint8_t[]> m_pLoaded;  // the loaded block, null when none
    std::uint32_t m_nLoadedPos;                 // read position in the block, in bytes
    std::uint32_t m_nLoadedSize;                // size of the block in bytes
};

// The line splitter behind ReadLoadedLine, over any block of 8-bit text: takes the line at
// *pos of data[size], advances *pos past it and its line break (not past the part of a cut
// line that did not fit), and stores it in buf[count] as ReadLoadedLine does. Same results
// and preconditions (data null means nothing is loaded).
std::int32_t TakeAnsiLine(const std::uint8_t* data, std::uint32_t size, std::uint32_t* pos,
                          char16_t* buf, std::int32_t count, std::int32_t* complete);
