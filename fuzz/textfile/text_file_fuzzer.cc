// The text file component's line readers on arbitrary bytes: no crash, no write past the
// caller's buffer, progress on every line, and no unit of the file lost or repeated.
//
// Input: one byte choosing the ANSI code page and the buffer size, one byte choosing the
// UTF-16 reader's buffer size, then the file's bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/component_ids.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework/text_file.h"
#include "plat/codepage.h"
#include "plat/module.h"
#include "plat/path.h"
#include "temp_client.h"

namespace {

constexpr plat::CodePage kCodePages[] = {936, plat::CP_UTF8, 932, 54936};
constexpr char16_t kCanary = 0xBEEF;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsBreak(std::uint8_t b) {
    return b == 0x0D || b == 0x0A;
}

struct Piece {
    std::u16string text;
    std::int32_t complete;
    std::uint32_t endPos;
};

// Every line of the block through TakeAnsiLine with buffers of `count` units.
std::vector<Piece> SplitInMemory(const std::uint8_t* data, std::uint32_t size, std::int32_t count) {
    std::vector<Piece> pieces;
    std::vector<char16_t> buf(static_cast<size_t>(count) + 1, kCanary);
    std::uint32_t pos = 0;
    for (;;) {
        std::int32_t complete = -1;
        const std::uint32_t before = pos;
        const std::int32_t got = TakeAnsiLine(data, size, &pos, buf.data(), count, &complete);
        Check(buf[static_cast<size_t>(count)] == kCanary);
        const std::u16string text(buf.data());
        Check(text.size() <= static_cast<size_t>(count - 1));
        if (got == 0) {
            Check(before >= size && pos == before && text.empty() && complete == 1);
            break;
        }
        Check(got == 1 && pos > before && pos <= size);
        Check(complete == 0 || complete == 1);
        pieces.push_back({text, complete, pos});
    }
    Check(pos == size);
    return pieces;
}

// The lines of the block by the reader's rules, without their breaks.
std::vector<std::string_view> ReferenceLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = at;
        while (end < bytes.size() && !IsBreak(static_cast<std::uint8_t>(bytes[end]))) ++end;
        lines.push_back(bytes.substr(at, end - at));
        at = end;
        if (at < bytes.size()) {
            const bool cr = bytes[at] == '\r';
            ++at;
            if (cr && at < bytes.size() && bytes[at] == '\n') ++at;
        }
    }
    return lines;
}

// Valid text without zero bytes: the pieces of each line join to the whole line converted,
// so a cut never splits a character or drops a byte.
void CheckJoinedLines(std::string_view bytes, const std::vector<Piece>& pieces) {
    if (bytes.find('\0') != std::string_view::npos) return;
    std::vector<std::u16string> expected;
    for (std::string_view line : ReferenceLines(bytes)) {
        auto converted = plat::AnsiToUtf16(line, plat::ConvertMode::kStrict);
        if (!converted.ok()) return;
        expected.push_back(converted.value());
    }
    std::vector<std::u16string> joined;
    std::u16string current;
    for (const Piece& p : pieces) {
        current += p.text;
        if (p.complete == 1) {
            joined.push_back(current);
            current.clear();
        }
    }
    Check(current.empty());
    Check(joined == expected);
}

// The component and a scratch file, made once per process.
struct Harness {
    ITextFile* file = nullptr;
    std::string hostPath;
    std::u16string path = u"F:\\input.bin";

    Harness() {
        static constexpr ComponentClass kClasses[] = {ComponentClassOf<CTextFile>(CID_TEXT_FILE)};
        ModuleProcessAttach(plat::GetModuleHandle(nullptr));
        RegisterComponentClasses(kClasses, 1);
        file = static_cast<ITextFile*>(CreateComponent(CID_TEXT_FILE, 0));
        Check(file != nullptr);
        // Drive F:, removed at exit (the harness itself lives on).
        static const kdrm_test::TempClientRoot root(u'F', "tf");
        Check(root.ok());
        hostPath = root.Host("input.bin");
    }

    void Write(const std::uint8_t* data, size_t size) const {
        const int fd = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Check(fd >= 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd, data + done, size - done);
            Check(n > 0);
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
};

Harness& GetHarness() {
    static Harness* harness = new Harness();
    return *harness;
}

// The loaded file gives the same lines as the block in memory.
void CheckLoaded(ITextFile* file, const std::u16string& path, std::uint32_t size,
                 std::int32_t count, const std::vector<Piece>& pieces) {
    Check(file->LoadWhole(path.c_str()) == (size > 0 ? 1 : 0));
    std::vector<char16_t> buf(static_cast<size_t>(count) + 1, kCanary);
    for (const Piece& p : pieces) {
        std::int32_t complete = -1;
        Check(file->ReadLoadedLine(buf.data(), count, &complete) == 1);
        Check(buf[static_cast<size_t>(count)] == kCanary);
        Check(std::u16string(buf.data()) == p.text && complete == p.complete);
    }
    std::int32_t complete = -1;
    Check(file->ReadLoadedLine(buf.data(), count, &complete) == 0);
    file->FreeLoaded();
}

// The UTF-16 line file over the same bytes: each line is as long as GetLineLength says (or
// cut at the buffer), and the lines hold every unit of the file but the breaks, in order.
void CheckUtf16(ITextFile* file, const std::u16string& path, const std::uint8_t* data, size_t size,
                std::int32_t count) {
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    std::u16string expected;
    for (char16_t u : units) {
        if (u != 0x0D && u != 0x0A) expected.push_back(u);
    }

    Check(file->OpenRead(path.c_str()) == 1);
    Check(file->GetSize() == size);
    std::vector<char16_t> buf(static_cast<size_t>(count) + 1, kCanary);
    std::u16string joined;
    size_t lines = 0;
    for (;;) {
        const std::int32_t length = file->GetLineLength();
        Check(length >= 0);
        std::int32_t complete = -1;
        const std::int32_t got = file->ReadLine(buf.data(), count, &complete);
        Check(buf[static_cast<size_t>(count)] == kCanary);
        if (got == 0) {
            Check(length == 0 && buf[0] == 0);
            break;
        }
        Check(got == 1 && ++lines <= units.size());
        const std::int32_t kept = std::min(length, count - 1);
        Check(complete == (length <= count - 1 ? 1 : 0));
        Check(buf[static_cast<size_t>(kept)] == 0);
        joined.append(buf.data(), static_cast<size_t>(kept));
    }
    Check(joined == expected);
    Check(file->Close() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 2 || size > 16384) return 0;
    Harness& h = GetHarness();
    const std::uint8_t choice = data[0];
    const std::int32_t ansiCount = 2 + (choice >> 2) % 40;
    const std::int32_t utf16Count = 2 + data[1] % 40;
    data += 2;
    size -= 2;
    Check(plat::SetAnsiCodePage(kCodePages[choice & 3]));

    const auto size32 = static_cast<std::uint32_t>(size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<Piece> pieces = SplitInMemory(data, size32, ansiCount);
    // Only a character longer than the whole buffer (up to 4 bytes) is ever split.
    if (ansiCount - 1 >= 4) CheckJoinedLines(bytes, pieces);

    h.Write(data, size);
    CheckLoaded(h.file, h.path, size32, ansiCount, pieces);
    CheckUtf16(h.file, h.path, data, size, utf16Count);
    return 0;
}
