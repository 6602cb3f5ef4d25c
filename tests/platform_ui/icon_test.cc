// Icons: ".ico" files loaded at the nearest entry, refused when malformed, and kept by a
// window through WM_SETICON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/error.h"
#include "plat/icon.h"
#include "plat/path.h"
#include "plat/window.h"

namespace {

// Appends the low 16 bits of v as two bytes, low byte first, the byte order of ICO headers; any
// higher bits are dropped.
void Put16(std::string* b, unsigned v) {
    b->push_back(static_cast<char>(v & 0xFF));
    b->push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Writes a 32-bit value as two 16-bit halves, low half first, so the whole value is little-endian.
void Put32(std::string* b, unsigned v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// One image of a test icon file; bytes are written unchanged as the image data, so filler text or
// the start of a PNG both serve.
struct Image {
    int size;  // square; 256 is written as 0
    int bits;
    std::string bytes;
};

// Builds an ICO file: a 6-byte header (reserved 0, type 1, entry count), one 16-byte directory
// entry per image, then the image data in the same order. Each entry's offset points past the
// header, the whole directory and all earlier images. For images of 40, 19 and 20 bytes the
// offsets are 6 + 3·16 = 54, then 94, then 113.
std::string IconFile(const std::vector<Image>& images) {
    std::string b;
    Put16(&b, 0);
    Put16(&b, 1);
    Put16(&b, static_cast<unsigned>(images.size()));
    unsigned offset = static_cast<unsigned>(6 + 16 * images.size());
    for (const Image& i : images) {
        // A width or height byte of 0 stands for 256, which does not fit in one byte.
        b.push_back(static_cast<char>(i.size == 256 ? 0 : i.size));
        b.push_back(static_cast<char>(i.size == 256 ? 0 : i.size));
        // The colour count and the reserved byte are 0; planes 1 and the bit depth follow.
        b.push_back(0);
        b.push_back(0);
        Put16(&b, 1);
        Put16(&b, static_cast<unsigned>(i.bits));
        Put32(&b, static_cast<unsigned>(i.bytes.size()));
        Put32(&b, offset);
        offset += static_cast<unsigned>(i.bytes.size());
    }
    for (const Image& i : images) b += i.bytes;
    return b;
}

// The 8-byte PNG signature followed by filler; the first test expects an entry starting this way
// to be described as PNG.
const std::string kPngStart = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";

class IconTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so each test gets its own directory and dir_ takes
        // the completed name.
        char tmpl[] = "/tmp/kdrm-icon-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Deletes the directory together with every file that Write put in it.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes the bytes under dir_ and returns the Windows-form path that LoadImage takes. The
    // ofstream is a temporary, so it is flushed and closed at the end of its statement, before any
    // load reads the file.
    std::u16string Write(const std::string& name, const std::string& bytes) {
        const std::string host = dir_ + "/" + name;
        std::ofstream(host, std::ios::binary) << bytes;
        std::u16string path;
        EXPECT_TRUE(plat::HostPathToWindows(host, &path));
        return path;
    }

    std::string dir_;
};

TEST_F(IconTest, TheNearestEntryIsLoadedAtTheSizeAsked) {
    // Two 16-pixel entries of different depth and one 64-pixel PNG entry.
    const std::u16string path =
        Write("tray.ico", IconFile({{16, 32, std::string(40, 'a')},
                                    {64, 32, kPngStart},
                                    {16, 8, std::string(20, 'b')}}));
    // Taken before loading, so the later counts are relative to icons that other tests still hold.
    const std::size_t before = plat::LiveIconCount();
    auto* small = static_cast<plat::HICON>(
        plat::LoadImage(nullptr, path.c_str(), plat::IMAGE_ICON, 16, 16, plat::LR_LOADFROMFILE));
    // No entry is 48 pixels; the 64-pixel entry is used and reported at the 48 asked for.
    auto* big = static_cast<plat::HICON>(
        plat::LoadImage(nullptr, path.c_str(), plat::IMAGE_ICON, 48, 48, plat::LR_LOADFROMFILE));
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    // Two loads of the same file give distinct handles, each counted as live.
    EXPECT_NE(small, big);
    EXPECT_EQ(plat::LiveIconCount(), before + 2);

    plat::IconDescription d;
    ASSERT_TRUE(plat::DescribeIcon(small, &d));
    EXPECT_EQ(d.source, path);
    EXPECT_EQ(d.width, 16);
    EXPECT_EQ(d.entry_width, 16);
    EXPECT_EQ(d.bit_count, 32);  // the deeper of the two 16-pixel entries
    EXPECT_FALSE(d.png);
    EXPECT_EQ(d.image, std::vector<std::uint8_t>(40, 'a'));
    ASSERT_TRUE(plat::DescribeIcon(big, &d));
    EXPECT_EQ(d.width, 48);
    EXPECT_EQ(d.entry_width, 64);
    EXPECT_TRUE(d.png);

    // A second destroy of the same handle fails with ERROR_INVALID_HANDLE, and the handle can no
    // longer be described.
    EXPECT_TRUE(plat::DestroyIcon(small));
    EXPECT_FALSE(plat::DestroyIcon(small));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(plat::DescribeIcon(small, &d));
    EXPECT_TRUE(plat::DestroyIcon(big));
    // With both icons destroyed, the count is back where it started.
    EXPECT_EQ(plat::LiveIconCount(), before);
}

TEST_F(IconTest, ZeroSizeIsTheFirstEntryOrTheDefault) {
    const std::u16string path = Write("a.ico", IconFile({{24, 32, std::string(16, 'x')},
                                                         {32, 32, std::string(16, 'y')}}));
    plat::IconDescription d;
    // Size 0 without LR_DEFAULTSIZE takes the first directory entry, 24 pixels here, although a
    // 32-pixel entry exists.
    auto* first = static_cast<plat::HICON>(
        plat::LoadImage(nullptr, path.c_str(), plat::IMAGE_ICON, 0, 0, plat::LR_LOADFROMFILE));
    ASSERT_TRUE(plat::DescribeIcon(first, &d));
    EXPECT_EQ(d.width, 24);
    // With LR_DEFAULTSIZE the 32-pixel entry is taken; its own data ('y') confirms which entry was
    // loaded.
    auto* standard = static_cast<plat::HICON>(plat::LoadImage(
        nullptr, path.c_str(), plat::IMAGE_ICON, 0, 0,
        plat::LR_LOADFROMFILE | plat::LR_DEFAULTSIZE));
    ASSERT_TRUE(plat::DescribeIcon(standard, &d));
    EXPECT_EQ(d.width, 32);
    EXPECT_EQ(d.image, std::vector<std::uint8_t>(16, 'y'));
    plat::DestroyIcon(first);
    plat::DestroyIcon(standard);
}

struct BadFile {
    const char* name;
    std::string bytes;
};

// Reuses IconTest's temporary directory; each parameter is a whole file that must be refused.
class BadIconTest : public IconTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadIconTest, IsRefusedAsBadFormat) {
    const std::u16string path = Write("bad.ico", GetParam().bytes);
    // Cleared first, so ERROR_BAD_FORMAT can only come from this load.
    plat::SetLastError(0);
    EXPECT_EQ(plat::LoadImage(nullptr, path.c_str(), plat::IMAGE_ICON, 16, 16,
                              plat::LR_LOADFROMFILE),
              nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_BAD_FORMAT);
}

// Starts from a valid one-entry file of 6 + 16 + 40 = 62 bytes and overwrites the 4 bytes at
// offset at, low byte first. Offset 6 + 8 is the entry's data size and 6 + 12 is its data offset.
std::string WithEntryField(std::size_t at, unsigned value) {
    std::string b = IconFile({{16, 32, std::string(40, 'a')}});
    b[at] = static_cast<char>(value & 0xFF);
    b[at + 1] = static_cast<char>((value >> 8) & 0xFF);
    b[at + 2] = static_cast<char>((value >> 16) & 0xFF);
    b[at + 3] = static_cast<char>((value >> 24) & 0xFF);
    return b;
}

// For example, count_beyond_file claims 0x50 = 80 entries, which need 6 + 1280 bytes in a 6-byte
// file. size_beyond_file claims 41 bytes at offset 22, where only 40 remain.
// offset_inside_directory points at byte 4, inside the 22-byte header and directory.
INSTANTIATE_TEST_SUITE_P(
    Files, BadIconTest,
    ::testing::Values(BadFile{"empty", ""}, BadFile{"short_header", std::string("\0\0\1", 3)},
                      BadFile{"cursor_type", std::string("\0\0\2\0\1\0", 6) + std::string(16, 0)},
                      BadFile{"no_entries", std::string("\0\0\1\0\0\0", 6)},
                      BadFile{"count_beyond_file", std::string("\0\0\1\0\x50\0", 6)},
                      BadFile{"size_beyond_file", WithEntryField(6 + 8, 41)},
                      BadFile{"offset_beyond_file", WithEntryField(6 + 12, 0xFFFFFFF0u)},
                      BadFile{"offset_inside_directory", WithEntryField(6 + 12, 4)},
                      BadFile{"tiny_image", WithEntryField(6 + 8, 4)}),
    [](const auto& info) { return std::string(info.param.name); });

// Only IMAGE_ICON with LR_LOADFROMFILE and a file name is served. A bitmap type sets
// ERROR_INVALID_PARAMETER and a missing file sets ERROR_FILE_NOT_FOUND.
TEST_F(IconTest, OnlyIconsFromFilesAreServed) {
    const std::u16string path = Write("ok.ico", IconFile({{16, 32, std::string(40, 'a')}}));
    EXPECT_EQ(plat::LoadImage(nullptr, path.c_str(), plat::IMAGE_BITMAP, 16, 16,
                              plat::LR_LOADFROMFILE),
              nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(plat::LoadImage(nullptr, path.c_str(), plat::IMAGE_ICON, 16, 16, 0), nullptr);
    EXPECT_EQ(plat::LoadImage(nullptr, nullptr, plat::IMAGE_ICON, 16, 16, plat::LR_LOADFROMFILE),
              nullptr);
    const std::u16string missing = path + u".missing";
    EXPECT_EQ(plat::LoadImage(nullptr, missing.c_str(), plat::IMAGE_ICON, 16, 16,
                              plat::LR_LOADFROMFILE),
              nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
}

// The icon values 0x40, 0x44 and 0x48 are only checked to be kept separately for the big and small
// slots and given back unchanged.
TEST(WindowIconTest, DefWindowProcKeepsBothIcons) {
    const plat::HWND w = plat::CreateWindowEx(0, u"static", u"icons", 0, 0, 0, 0, 0,
                                              plat::HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(w, 0u);
    // The first WM_SETICON for each slot returns 0, as no icon was there before.
    EXPECT_EQ(plat::SendMessage(w, plat::WM_SETICON, plat::ICON_BIG, 0x40), 0);
    EXPECT_EQ(plat::SendMessage(w, plat::WM_SETICON, plat::ICON_SMALL, 0x44), 0);
    EXPECT_EQ(plat::SendMessage(w, plat::WM_GETICON, plat::ICON_BIG, 0), 0x40);
    EXPECT_EQ(plat::SendMessage(w, plat::WM_GETICON, plat::ICON_SMALL, 0), 0x44);
    // Setting again gives back the icon replaced.
    EXPECT_EQ(plat::SendMessage(w, plat::WM_SETICON, plat::ICON_BIG, 0x48), 0x40);
    EXPECT_EQ(plat::SendMessage(w, plat::WM_GETICON, plat::ICON_BIG, 0), 0x48);
    plat::DestroyWindow(w);
}

}  // namespace
