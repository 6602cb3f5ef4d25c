// Fuzzes the text readers of the data representation runtime. The first byte
// picks the reader, the second is its small argument (base, capacity, index), the
// rest is the text. Every buffer handed in is sized exactly, so a read or write
// past it is caught; results are checked against the C library or against the
// inverse operation wherever one exists.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vdr/builder/builder.h"
#include "vdr/builder/samples.h"
#include "vdr/hash.h"
#include "vdr/path.h"
#include "vdr/sort.h"
#include "vdr/textutil.h"

namespace {

// Prints which check failed, then aborts so the fuzzer records the input.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "vdr_text: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// Built on first use and kept for the whole process, so every run reads the same sample library.
const vdr::builder::Lib& Shapes() {
    static const vdr::builder::Lib lib = vdr::builder::Build(vdr::builder::samples::Shapes());
    return lib;
}

// The same six characters the C library treats as space in the default locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// True when the C library reads |p| (after white space and sign) by the same rules.
bool RulesAgree(const char* p, int base) {
    if (base < 0 || base == 1 || base > 16) return false;
    return !(base == 16 && p[0] == '0' && p[1] != 'x' && p[1] != 'X');
}

void Numbers(const char* text, int base) {
    // The end pointer is checked for every base, even where no reference comparison follows.
    const size_t length = std::strlen(text);
    const char* p = text;
    while (IsSpace(*p)) ++p;

    const char* end = nullptr;
    // Signed text is skipped for the unsigned comparison, because strtoull accepts a sign.
    const uint64_t u = VdrStrToU64(text, &end, base);
    Check(end >= text && end <= text + length, "U64 end outside the text");
    if (*p != '+' && *p != '-' && RulesAgree(p, base)) {
        errno = 0;
        char* ref_end = nullptr;
        const unsigned long long ref = std::strtoull(text, &ref_end, base);
        if (errno == 0) {
            Check(u == ref && end == ref_end, "U64 differs from strtoull");
        } else {
            // Saturated there; here the read stops early at an exact value.
            Check(end < ref_end, "U64 did not stop before the overflow");
            const std::string read(text, end);
            errno = 0;
            Check(std::strtoull(read.c_str(), nullptr, base) == u && errno == 0,
                  "U64 stopped at an inexact value");
        }
    }

    const int64_t s = VdrStrToI64(text, &end, base);
    Check(end >= text && end <= text + length, "I64 end outside the text");
    // One leading sign is skipped, so signed text is compared against strtoll under the same
    // rules.
    const char* q = (*p == '+' || *p == '-') ? p + 1 : p;
    if (RulesAgree(q, base)) {
        errno = 0;
        char* ref_end = nullptr;
        const long long ref = std::strtoll(text, &ref_end, base);
        if (errno == 0) {
            Check(s == ref && end == ref_end, "I64 differs from strtoll");
        } else {
            Check(end < ref_end, "I64 did not stop before the overflow");
            const std::string read(text, end);
            errno = 0;
            Check(std::strtoll(read.c_str(), nullptr, base) == s && errno == 0,
                  "I64 stopped at an inexact value");
        }
    }
}

void Escapes(const char* text, size_t n) {
    // n comes from the argument byte, 0 to 255. The output gets n+1 bytes, so writing at index n
    // is allowed but beyond it is caught.
    std::vector<char> out(n + 1);
    const size_t written = VdrUnescape(out.data(), text, n);
    Check(written <= n, "unescape wrote past n");

    const size_t length = std::strlen(text);
    // Four bytes per input byte plus the terminator must always suffice for escaping.
    std::vector<char> escaped(4 * length + 1);
    size_t escaped_length = 0;
    Check(VdrEscape(escaped.data(), escaped.size(), text, &escaped_length) == 0,
          "escape did not fit four bytes a byte");
    std::vector<char> back(length + 1);
    Check(VdrUnescape(back.data(), escaped.data(), length) == length &&
              std::memcmp(back.data(), text, length) == 0,
          "escape does not round-trip");
    // A short output keeps a prefix that still decodes to a prefix of the text.
    std::vector<char> shorter(n % (escaped_length + 1) + 1);
    size_t kept = 0;
    VdrEscape(shorter.data(), shorter.size(), text, &kept);
    Check(kept < shorter.size() && shorter[kept] == '\0', "short escape not terminated");
    std::vector<char> part(length + 1);
    const size_t decoded = VdrUnescape(part.data(), shorter.data(), length);
    // Only the bytes that were actually decoded are compared.
    Check(std::memcmp(part.data(), text, decoded) == 0, "short escape is not a prefix");
}

void Texts(const char* text, size_t n) {
    const size_t length = std::strlen(text);
    // A zero capacity is skipped, because there would be no room for the terminator that the next
    // check reads.
    if (n > 0) {
        std::vector<char> out(n);
        const size_t result = VdrTrimCopy(out.data(), n, text);
        Check(result <= n, "trim copy result above the capacity");
        Check(std::strlen(out.data()) < n, "trim copy not terminated");
    }
    // The trim works in place, so it gets its own terminated copy and the text stays intact for
    // later calls.
    std::vector<char> copy(text, text + length + 1);
    VdrTrim(copy.data());

    const char* base = VdrBaseName(text, length);
    Check(base == nullptr || (base >= text && base <= text + length), "base name outside");
    const char* extension = VdrFindExtension(text, length);
    // Unlike the base name, an extension must start strictly before the end of the text.
    Check(extension == nullptr || (extension >= text && extension < text + length),
          "extension outside");
    std::vector<char> macro(n + 1);
    Check(VdrMacroNameFromFile(macro.data(), n, text) <= n, "macro name too long");

    // This buffer is exactly n bytes. The returned stop may point one past its end but no further.
    std::vector<char> bounded(n);
    char* stop = VdrCopyBounded(bounded.data(), text, n);
    Check(stop >= bounded.data() && stop <= bounded.data() + n, "bounded copy end outside");
    // The hash result is discarded; only memory safety is tested.
    VdrHash(text, length);
}

void Paths(const char* text, int32_t this_index) {
    const vdr::builder::Lib& lib = Shapes();
    // this_index runs from -1 to 2. Each of the four sample records gets the same path text.
    for (const char* name : {"Pkg", "Values", "Data", "Empty"}) {
        const VdrMeta* meta = lib.meta(name);
        const uint32_t host_size = lib.layout(name).host_size;
        const VdrMetaEntry* entry = nullptr;
        uint32_t host = 0;
        if (VdrGetEntryByPath(meta, &entry, &host, text) == 0) {
            Check(entry != nullptr && host < host_size, "entry by path outside its record");
        }
        VdrEntryPathInfo info{};
        // The two lookups must agree on whether the path names an entry. The calls after this only
        // have to run without a fault.
        const int found = VdrGetEntryInfoByPath(meta, &info, -1, text);
        Check((found == 0) == (VdrFindEntryByPath(meta, text) != nullptr),
              "find and info disagree");
        VdrGetEntryInfoByPath(meta, &info, this_index, text);
        VdrSortKeyInfo key{};
        VdrResolveSortKey(&key, meta, text);
        VdrSizeFieldInfo size{};
        VdrResolveSizeInfo(&size, meta, this_index, text);
    }
    char component[16];
    // The path is split into 16-byte components until the splitter returns null.
    for (const char* rest = text; rest != nullptr;) {
        rest = VdrSplitPath(component, sizeof component, rest);
    }
}

void Offsets(const uint8_t* data, size_t size, size_t capacity) {
    // The first eight bytes are read as two native-endian integers. The remainder keeps the sign,
    // so offset lies in -511 to 511 and this_index in -3 to 3.
    if (size < 8) return;
    int32_t offset, this_index;
    std::memcpy(&offset, data, 4);
    std::memcpy(&this_index, data + 4, 4);
    offset %= 512;  // mostly near the records
    this_index %= 4;
    const vdr::builder::Lib& lib = Shapes();
    for (const char* name : {"Pkg", "Values", "Data", "Text"}) {
        const VdrMeta* meta = lib.meta(name);
        // capacity is the argument byte, so the path buffer is 1 to 256 bytes.
        std::vector<char> buffer(capacity + 1);
        // The round trip is checked only when this_index is -1 and a non-empty path came back.
        // That path must then lead to the same host offset.
        if (VdrGetPathOfHostOffset(meta, this_index, offset, buffer.data(), buffer.size()) == 0 &&
            this_index == -1 && buffer[0] != '\0') {
            VdrEntryPathInfo info{};
            Check(VdrGetEntryInfoByPath(meta, &info, -1, buffer.data()) == 0 &&
                      info.host_offset == static_cast<uint32_t>(offset),
                  "path of an offset does not lead back to it");
        }
        VdrGetPathOfNetOffset(meta, this_index, offset, buffer.data(), buffer.size());
        VdrGetHostOffsetPath(meta, offset);
    }
}

int CompareBytes(const void* a, const void* b) {
    // Elements are three bytes long, and all three are compared.
    return std::memcmp(a, b, 3);
}

void Sorts(const uint8_t* data, size_t size) {
    // Trailing bytes beyond a multiple of three are left out of the elements.
    const size_t count = size / 3;
    std::vector<uint8_t> elements(data, data + count * 3);
    VdrSort(elements.data(), count, 3, CompareBytes);
    for (size_t i = 1; i < count; ++i) {
        Check(CompareBytes(&elements[3 * (i - 1)], &elements[3 * i]) <= 0, "not sorted");
    }
    // Each byte is weighted by its place in its element, 1 to 3. Whole elements that only move
    // keep the sum the same; for example, element 1,2,3 adds 1+4+9 = 14 wherever it lands.
    uint64_t before = 0, after = 0;
    for (size_t i = 0; i < count * 3; ++i) {
        before += static_cast<uint64_t>(data[i]) * (i % 3 + 1);
        after += static_cast<uint64_t>(elements[i]) * (i % 3 + 1);
    }
    Check(before == after, "sort lost elements");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Modes 4 and 5 read the raw bytes after the two header bytes. The others read the terminated
    // copy, where an inner zero byte ends the text for strlen-based readers.
    const uint8_t mode = data[0] % 6;
    const uint8_t arg = data[1];
    // An exactly sized, terminated copy of the text.
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');
    switch (mode) {
        case 0:
            // The range -1 to 17 also covers bases that RulesAgree refuses, so those are read
            // without a reference comparison.
            Numbers(text.data(), static_cast<int>(arg % 19) - 1);  // -1 .. 17
            break;
        case 1:
            Escapes(text.data(), arg);
            break;
        case 2:
            Texts(text.data(), arg);
            break;
        case 3:
            // this_index runs from -1 to 2, the same range Paths passes on to the entry lookups.
            Paths(text.data(), static_cast<int32_t>(arg % 4) - 1);
            break;
        case 4:
            Offsets(data + 2, size - 2, arg);
            break;
        default:
            Sorts(data + 2, size - 2);
            break;
    }
    return 0;
}
