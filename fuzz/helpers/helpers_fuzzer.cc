// The input's first byte picks a buffer size; the rest is UTF-16 text, split at the first
// zero unit into a subject and a second text (delimiters, pattern or replacement).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/hex_text.h"
#include "framework/path_helpers.h"
#include "framework/text_replace.h"
#include "framework/text_split.h"

namespace {

// A buffer of `count` units holding `text` (cut to fit), with a guard after it that no
// function may touch.
struct Bounded {
    // Every unit from count onward holds this value, so CheckGuard catches a write past the
    // buffer.
    static constexpr char16_t kGuard = 0xBEEF;
    std::vector<char16_t> units;
    int count;

    // The text is cut to size - 1 units and followed by a 0, with eight guard units after the
    // count; for text of 5 units and size 3, units 0 and 1 get text and unit 2 gets the 0.
    Bounded(const std::u16string& text, int size) : units(size + 8, kGuard), count(size) {
        std::size_t n = std::min<std::size_t>(text.size(), size > 0 ? size - 1 : 0);
        std::copy_n(text.begin(), n, units.begin());
        if (size > 0) units[n] = 0;
    }
    void CheckGuard() const {
        for (std::size_t i = static_cast<std::size_t>(count); i < units.size(); ++i) {
            if (units[i] != kGuard) std::abort();
        }
    }
    // True when a 0 lies within the first count units, that is, the string ends inside its buffer.
    bool Terminated() const {
        return std::find(units.begin(), units.begin() + count, u'\0') != units.begin() + count;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // count runs from 1 to 600.
    const int count = 1 + data[0] % 600;  // crosses the 260 and 520 work-buffer limits
    // An odd trailing byte is dropped: 7 bytes after the first give 3 units, taken in host byte
    // order.
    std::u16string all((size - 1) / 2, u'\0');
    std::memcpy(all.data(), data + 1, all.size() * 2);
    const std::size_t zero = all.find(u'\0');
    const std::u16string subject = all.substr(0, zero);
    // Without a zero unit the second text is a single backslash.
    const std::u16string second = zero == std::u16string::npos ? u"\\" : all.substr(zero + 1);

    {
        Bounded path(subject, count);
        int r = NormalizePath(path.units.data(), path.count);
        path.CheckGuard();
        // A result of 1 must leave a terminated path within count units.
        if (r == 1 && !path.Terminated()) std::abort();
    }
    {
        Bounded out(u"", count);
        GetParentPath(subject.c_str(), out.units.data(), out.count);
        out.CheckGuard();
        GetFileNamePart(subject.c_str(), out.units.data(), out.count);
        out.CheckGuard();
        Bounded slashes(subject, count);
        SlashToBackslash(slashes.units.data(), slashes.count);
        slashes.CheckGuard();
    }
    {
        std::u16string text = subject;
        char16_t* pieces[16];
        // The first byte's low bit picks the last argument, so both settings get tried.
        int n = SplitText(text.data(), second.c_str(), pieces, 16, data[0] & 1);
        if (n < 0 || n > 16) std::abort();
        for (int i = 0; i < n; ++i) {
            // Each piece must point into the split copy or at its end.
            if (pieces[i] < text.data() || pieces[i] > text.data() + text.size()) std::abort();
        }
    }
    {
        Bounded out(u"", count);
        // The second text is halved into pattern and replacement: 5 units give 2 and 3.
        std::u16string find = second.substr(0, second.size() / 2);
        std::u16string replacement = second.substr(second.size() / 2);
        ReplaceFirst(subject.c_str(), find.c_str(), replacement.c_str(), out.units.data(),
                     out.count);
        out.CheckGuard();
        StringReplaceAll(subject.c_str(), find.c_str(), replacement.c_str(), out.units.data(),
                         out.count);
        out.CheckGuard();
    }
    {
        // Bytes past count are 0xA5, so any write beyond count is caught below.
        std::vector<unsigned char> bytes(count + 8, 0xA5);
        HexString2BinaryData(subject.c_str(), bytes.data(), count);
        for (std::size_t i = count; i < bytes.size(); ++i) {
            if (bytes[i] != 0xA5) std::abort();
        }
        HexStringToInt(subject.c_str());
    }
    return 0;
}
