// Decoding is all or nothing and bounded; what decodes encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sso_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    sso::Record record;
    record.Put(u"dwKept", sso::Value::U32(7));
    if (!sso::Decode(bytes, &record)) {
        std::uint32_t kept = 0;
        if (!sso::GetU32(record, u"dwKept", &kept) || kept != 7) std::abort();
        return 0;
    }
    std::string again;
    if (!sso::Encode(record, &again) || again != bytes) std::abort();
    (void)sso::Describe(record);
    return 0;
}
