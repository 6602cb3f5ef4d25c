// Contents are read within their bytes, and what reads whole accounts for no more bytes than
// there are; the answer encoding keeps its budget, cuts no character, and a smaller budget
// gives a prefix of a larger one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "account/sso_guard.h"

namespace {

using namespace account::sso_guard;

// Whole sequences of the platform's UTF-8 only (C0 80 included).
bool WholeSequences(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                      : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || bytes.size() - i < n) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);

    PhoneInfo phone;
    if (ReadPhoneInfo(content, &phone) && 3 + phone.first.size() + phone.second.size() + phone.third.size() > size) {
        std::abort();
    }
    MatrixCard card;
    const CardRead read = ReadMatrixCard(content, &card);
    if (read == CardRead::kWhole && 5 + card.text.size() + card.signature.size() > size) std::abort();
    if (read == CardRead::kNotPicture && (size == 0 || data[0] == 1)) std::abort();
    std::uint32_t seconds = 0;
    if (ReadServerTime(content, &seconds) != (size >= 4)) std::abort();
    ProductToken token;
    if (ReadProductToken(content, &token) &&
        (token.extraOffset + token.extraLength > size || token.extraOffset != 4 + token.text.size())) {
        std::abort();
    }

    // The bytes as UTF-16 code units, the first byte as the budget.
    std::u16string wide(size / 2, u'\0');
    if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * 2);
    const int budget = size > 0 ? data[0] : 0;
    const std::string cut = WideToUtf8(wide.data(), static_cast<int>(wide.size()), budget);
    const std::string full = WideToUtf8(wide.data(), static_cast<int>(wide.size()), 255);
    if (static_cast<int>(cut.size()) > budget || full.size() > 255) std::abort();
    if (!WholeSequences(cut) || !WholeSequences(full)) std::abort();
    if (full.compare(0, cut.size(), cut) != 0) std::abort();
    // Up to the terminating zero: the text before the first U+0000.
    const std::string terminated = WideToUtf8(wide.c_str(), -1, 255);
    const std::size_t zero = wide.find(u'\0');
    const std::string before = WideToUtf8(wide.data(), static_cast<int>(zero == std::u16string::npos ? wide.size() : zero), 255);
    if (terminated != before) std::abort();
    return 0;
}
