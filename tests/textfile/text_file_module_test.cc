// ITextFile as other modules see it: operations by slot position, and component 183 created
// by identifier through libkdrm.so's CreateComponent.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "framework/module_exports.h"
#include "plat/debug.h"
#include "plat/module.h"
#include "text_file_fixture.h"

namespace {

// Checks the text file component as other modules reach it: by table position rather than by name.
// The slot test pins each ITextFile operation, and some CTextFile ones, to fixed positions or
// named constants. The position test drives a live instance only through CallSlot and a raw
// variadic entry. The library test loads libkdrm.so by its Windows-form path and creates component
// 183 through the exported CreateComponent. It checks the unload answer before and after release,
// and that freeing the library reports no error.
TEST(TextFileSlots, OperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&ITextFile::OpenRead), 8);
    EXPECT_EQ(SlotOf(&ITextFile::OpenWrite), 9);
    EXPECT_EQ(SlotOf(&ITextFile::Close), 10);
    EXPECT_EQ(SlotOf(&ITextFile::ReadLine), 11);
    EXPECT_EQ(SlotOf(&ITextFile::GetLineLength), 12);
    EXPECT_EQ(SlotOf(&ITextFile::WriteLine), 13);
    EXPECT_EQ(SlotOf(&ITextFile::Printf), 14);
    EXPECT_EQ(SlotOf(&ITextFile::Seek), 15);
    EXPECT_EQ(SlotOf(&ITextFile::GetSize), 16);
    EXPECT_EQ(SlotOf(&ITextFile::Read), 17);
    EXPECT_EQ(SlotOf(&ITextFile::LoadWhole), 18);
    EXPECT_EQ(SlotOf(&ITextFile::ReadLoadedLine), 19);
    EXPECT_EQ(SlotOf(&ITextFile::FreeLoaded), 20);
    EXPECT_EQ(SlotOf(&CTextFile::Uninitialize), kTextFileSlotUninitialize);
    EXPECT_EQ(SlotOf(&CTextFile::GetRegistryPath), kTextFileSlotGetRegistryPath);
    EXPECT_EQ(SlotOf(&CTextFile::Release), 2);
    EXPECT_EQ(SlotOf(&CTextFile::OpenRead), kTextFileSlotOpenRead);
    EXPECT_EQ(SlotOf(&CTextFile::FreeLoaded), kTextFileSlotFreeLoaded);
    // ITextFile must have no virtual destructor, because in the Itanium layout one adds table
    // entries that callers by position do not expect.
    static_assert(!std::has_virtual_destructor_v<ITextFile>);
}

using TextFileByPosition = TextFileTest;

TEST_F(TextFileByPosition, CallsBySlotReachTheOperations) {
    WriteHost("client/in.txt", Utf16Bytes(u"first\r\nsecond"));
    WriteHost("client/gbk.txt", "\xD6\xD0\xCE\xC4");
    void* c = m_file;
    EXPECT_EQ(CallSlot<std::int32_t>(c, 0), CID_TEXT_FILE);
    EXPECT_EQ((CallSlot<std::int32_t, const char16_t*>(c, 8, u"in.txt")), 1);
    // Slot 12 measures the first line, "first", as 5 units before any read has moved the position.
    EXPECT_EQ(CallSlot<std::int32_t>(c, 12), 5);
    char16_t buf[16];
    std::int32_t complete = 0;
    EXPECT_EQ(
        (CallSlot<std::int32_t, char16_t*, std::int32_t, std::int32_t*>(c, 11, buf, 16, &complete)),
        1);
    EXPECT_EQ(std::u16string(buf), u"first");
    // Slot 16 is the size in bytes: "first\r\nsecond" is 13 UTF-16 units, so 26 bytes. Seeking
    // back to 0 at slot 15 lets the raw read start over from the beginning.
    EXPECT_EQ(CallSlot<std::uint32_t>(c, 16), 26u);
    EXPECT_EQ((CallSlot<std::uint32_t, std::int32_t, std::int32_t>(c, 15, 0, 0)), 0u);
    // Count 6 with the last argument 1 reads five units and keeps the sixth for the terminator.
    EXPECT_EQ((CallSlot<std::int32_t, char16_t*, std::int32_t, std::int32_t>(c, 17, buf, 6, 1)), 1);
    EXPECT_EQ(std::u16string(buf), u"first");

    EXPECT_EQ((CallSlot<std::int32_t, const char16_t*>(c, 18, u"gbk.txt")), 1);
    EXPECT_EQ(
        (CallSlot<std::int32_t, char16_t*, std::int32_t, std::int32_t*>(c, 19, buf, 16, &complete)),
        1);
    EXPECT_EQ(std::u16string(buf), u"中文");
    CallSlot<void>(c, 20);

    EXPECT_EQ((CallSlot<std::int32_t, const char16_t*, std::int32_t>(c, 9, u"out.txt", 0)), 1);
    EXPECT_EQ((CallSlot<std::int32_t, const char16_t*>(c, 13, u"ab")), 1);
    // Printf takes a variable argument list: called through a variadic entry, as C callers do.
    using PrintfEntry = std::int32_t (*)(void*, const char16_t*, ...);
    auto printfEntry = reinterpret_cast<PrintfEntry>((*static_cast<void***>(c))[14]);
    EXPECT_EQ(printfEntry(c, u"%d", 7), 1);
    EXPECT_EQ(CallSlot<std::int32_t>(c, 10), 1);
    EXPECT_EQ(ReadHost("client/out.txt"), Utf16Bytes(u"ab\r\n7\r\n"));

    // The release hook by position: closes the line file and drops the block.
    ASSERT_EQ(m_file->OpenRead(u"in.txt"), 1);
    ASSERT_EQ(m_file->LoadWhole(u"gbk.txt"), 1);
    // The line file and a loaded block are both live here. After Uninitialize by position the
    // handle count is back at its start, and ReadLoadedLine finds no block.
    CallSlot<void>(c, kTextFileSlotUninitialize);
    EXPECT_EQ(plat::OpenHandleCount(), m_handlesBefore);
    EXPECT_EQ(m_file->ReadLoadedLine(buf, 16, &complete), 0);

    // With a null first argument, this slot copies the path last set by SetDLLRegistry; the path
    // is cleared afterwards so it does not stay set.
    SetDLLRegistry(u"T:\\client\\Vabel.ini");
    char16_t path[260] = {};
    CallSlot<void, const char16_t*, char16_t*, std::int32_t>(c, kTextFileSlotGetRegistryPath,
                                                             nullptr, path, 260);
    EXPECT_EQ(std::u16string(path), u"T:\\client\\Vabel.ini");
    SetDLLRegistry(nullptr);
}

// libkdrm.so offers component 183 by identifier.
class LibraryTextFile : public TextFileTest {};

TEST_F(LibraryTextFile, CreatedByIdentifierThroughTheLibrary) {
    std::u16string path;
    ASSERT_TRUE(plat::HostPathToWindows(KDRM_LIBRARY_PATH, &path));
    plat::HMODULE lib = plat::LoadLibrary(path.c_str());
    ASSERT_NE(lib, nullptr) << plat::LastModuleLoadMessage();
    auto create = reinterpret_cast<PFN_CreateComponent>(
        plat::GetProcAddress(lib, kExportNames[kOrdinalCreateComponent]));
    auto canUnload = reinterpret_cast<PFN_VabelDllCanUnloadNow>(
        plat::GetProcAddress(lib, kExportNames[kOrdinalVabelDllCanUnloadNow]));
    auto getIds = reinterpret_cast<PFN_GetComponentIDs>(
        plat::GetProcAddress(lib, kExportNames[kOrdinalGetComponentIDs]));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(canUnload, nullptr);
    ASSERT_NE(getIds, nullptr);

    // A null buffer asks only for the count; the second call then fills a buffer of that size.
    const std::int32_t count = getIds(nullptr, 0);
    std::vector<std::int32_t> ids(static_cast<size_t>(count));
    getIds(ids.data(), static_cast<std::uint32_t>(ids.size()));
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), CID_TEXT_FILE) << "the text file is the last class of the list";

    auto* file = static_cast<ITextFile*>(create(CID_TEXT_FILE, 3));
    ASSERT_NE(file, nullptr);
    // The answer is 0 while an instance made by the library lives, and 1 once that instance is
    // released.
    EXPECT_EQ(canUnload(), 0);
    EXPECT_EQ(file->GetComponentID(), CID_TEXT_FILE);
    // The relative name resolves against the fixture's executable directory, T:\client, so the
    // host file is client/lib.txt.
    ASSERT_EQ(file->OpenWrite(u"lib.txt", 0), 1) << "relative to the executable's directory";
    EXPECT_EQ(file->Printf(u"%s %d", u"from the library", 183), 1);
    file->Release(0);
    EXPECT_EQ(canUnload(), 1);
    EXPECT_EQ(ReadHost("client/lib.txt"), Utf16Bytes(u"from the library 183\r\n"));

    // Clearing first keeps only the lines written while the library is freed; an error line among
    // them counts as a leak report.
    plat::ClearDebugOutput();
    EXPECT_TRUE(plat::FreeLibrary(lib));
    for (const std::u16string& line : plat::TakeDebugOutput()) {
        EXPECT_EQ(line.find(u"Vabel[Error]"), std::u16string::npos) << "leak report";
    }
}

}  // namespace
