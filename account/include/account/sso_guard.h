// Password protection of the SSO account: the method contents the platform sends and the
// answer texts the account sends back. Pure functions of their bytes, so they are fuzzed
// alone. Every multi-byte number of a content is big-endian; a content shorter than its own
// length fields says is not read past its end and counts as absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace account::sso_guard {

// Method 2 (SMS): three strings, each a length byte and that many UTF-8 bytes.
struct PhoneInfo {
    std::string first, second, third;
};
bool ReadPhoneInfo(std::string_view content, PhoneInfo* out);

// Method 3 (matrix card): kind (1 = picture), u16 text length, text, u16 signature length,
// signature.
struct MatrixCard {
    std::uint8_t kind = 0;
    std::string text, signature;
};
enum class CardRead { kWhole, kNotPicture, kShort };
// kNotPicture as soon as the kind byte says so (the rest is not read).
CardRead ReadMatrixCard(std::string_view content, MatrixCard* out);

// Method 4 (mobile token): the server time in seconds, further bytes unread.
bool ReadServerTime(std::string_view content, std::uint32_t* seconds);

// Method 6 (account-product token): need-input byte, u16 text length, text, extra length
// byte, extra bytes (kept as their place in the content).
struct ProductToken {
    std::uint8_t needInput = 0;
    std::string text;
    std::size_t extraOffset = 0;
    std::uint8_t extraLength = 0;
};
bool ReadProductToken(std::string_view content, ProductToken* out);

// The platform's UTF-8 for answers: U+0000 as C0 80, a surrogate pair as one four-byte
// sequence, a lone surrogate as three bytes; encoding stops before the first character whose
// bytes would pass `budget`. `length` -1: up to the terminating zero. Empty for null text,
// length 0 or a budget of 0 or less.
std::string WideToUtf8(const char16_t* text, int length, int budget);

}  // namespace account::sso_guard
