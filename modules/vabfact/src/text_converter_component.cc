// The text converter component (CID_TEXT_CONVERTER, 7): hexadecimal hash text to bytes.
// The text is a secret's digest: the decoded copy is wiped, nothing is logged.

#include "text_converter_component.h"

#include <cstring>

#include "framework/component_impl.h"
#include "framework/text_converter.h"
#include "plat/wipe.h"

namespace {

int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

class CTextConverter final : public TComponentImpl<ITextConverter, CID_TEXT_CONVERTER> {
public:
    ~CTextConverter() override = default;

    std::int32_t Reserved8() override { return 0; }

    std::int32_t HexToBytes(const char16_t* text, std::uint8_t* out,
                            std::int32_t size) override {
        VABEL_GUARDED_CALL(0);
        if (text == nullptr || out == nullptr || size < 1) return 0;
        const int room = size < kTextConverterHashBytes ? size : kTextConverterHashBytes;
        // Bounded scan: a text longer than the room is refused without reading it all.
        int digits = 0;
        while (digits <= 2 * room && text[digits] != u'\0') ++digits;
        if (digits == 0 || digits > 2 * room || digits % 2 != 0) return 0;
        std::uint8_t bytes[kTextConverterHashBytes] = {};
        for (int i = 0; i < digits; i += 2) {
            const int high = DigitValue(text[i]);
            const int low = DigitValue(text[i + 1]);
            if (high < 0 || low < 0) {
                plat::Wipe(bytes, sizeof bytes);
                return 0;
            }
            bytes[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
        }
        std::memcpy(out, bytes, static_cast<std::size_t>(digits / 2));
        std::memset(out + digits / 2, 0, static_cast<std::size_t>(size - digits / 2));
        plat::Wipe(bytes, sizeof bytes);
        return 1;
    }

    std::int32_t Uninitialize() override { return 0; }
};

}  // namespace

IComponent* CreateTextConverterComponent() {
    return CreateComponentInstance<CTextConverter>();
}
