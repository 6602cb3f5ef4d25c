// The printf engine on formats from the input, with a fixed argument list: the typed front
// end checks each argument against its conversion, so any format is safe to run.
//
// Input: one byte for the buffer size, one for the width of the format (odd: UTF-16LE, even:
// narrow), then the format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plat/format.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

int anchor;

template <class CharT>
void Run(const std::basic_string<CharT>& fmt, std::size_t count) {
    const std::u16string wide = u"wide 中文";
    const std::string narrow = "narrow \xd6\xd0";
    auto args = plat::MakeFormatArgs(42, -1LL, 3.5, u"w\u00e9", "n\xd6\xd0", nullptr, &anchor, -7,
                                     std::numeric_limits<double>::quiet_NaN(), u'x', 'y', wide,
                                     narrow, std::uint64_t{1} << 63, 1e300);
    std::vector<CharT> buf(count + 1, CharT{0x55});
    plat::FormatResult r =
        plat::VFormatArgs(buf.data(), count, fmt.c_str(), {args.data(), args.size()});
    Check(buf[count] == CharT{0x55});  // nothing past the count
    switch (r.status) {
        case plat::FormatStatus::kOk:
            Check(r.length < count && buf[r.length] == 0);
            Check(r.ReturnValue() == static_cast<int>(r.length));
            break;
        case plat::FormatStatus::kTruncated:
            Check(r.length >= count && r.ReturnValue() == -1);
            if (count > 0) Check(buf[count - 1] == 0);
            break;
        default:
            Check(r.length == 0 && r.ReturnValue() == -1);
            if (count > 0) Check(buf[0] == 0);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096) return 0;
    const std::size_t count = data[0];
    const bool wide = data[1] & 1;
    const char* rest = reinterpret_cast<const char*>(data + 2);
    const std::size_t len = size - 2;
    if (wide) {
        std::u16string fmt(len / 2, u'\0');
        std::memcpy(fmt.data(), rest, fmt.size() * 2);
        Run(fmt, count);
    } else {
        Run(std::string(rest, len), count);
    }
    return 0;
}
