// The launcher's login token: command-line word to account number and hash bytes.

#include "login/login_token.h"

#include <algorithm>
#include <cstring>

#include "framework/config_access.h"
#include "plat/codepage.h"
#include "plat/wipe.h"

namespace {

// Returns -1 for a non-hex character, which makes the caller refuse the whole token.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The first occurrence of `what` in [from, end) of text, or end when there is none.
std::size_t Find(const std::uint8_t* text, std::size_t from, std::size_t end,
                 std::string_view what) {
    // The guard keeps the subtraction from wrapping and skips ranges shorter than the needle. A
    // miss returns end, which every caller compares against.
    if (from > end || end - from < what.size()) return end;
    const auto* hit = std::search(text + from, text + end, what.begin(), what.end(),
                                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    return static_cast<std::size_t>(hit - text);
}

}  // namespace

const char16_t* LoginTokenStatusText(LoginTokenStatus status) {
    switch (status) {
        case LoginTokenStatus::kOk: return u"taken";
        case LoginTokenStatus::kNoToken: return u"no token after the last space";
        case LoginTokenStatus::kTooLong: return u"the token is too long";
        case LoginTokenStatus::kNotHex: return u"the token is not hexadecimal";
        case LoginTokenStatus::kNoCipher: return u"no cipher component";
        case LoginTokenStatus::kNotDeciphered: return u"the token does not decipher";
        case LoginTokenStatus::kNoAccount: return u"the token holds no account number";
        case LoginTokenStatus::kAccountTooBig: return u"the account number is beyond 32 bits";
        case LoginTokenStatus::kNoHash: return u"the token holds no password hash";
        case LoginTokenStatus::kNoTime: return u"the token holds no time after the hash";
        case LoginTokenStatus::kHashTooLong: return u"the password hash text is too long";
        case LoginTokenStatus::kHashNotText: return u"the password hash is no text";
        case LoginTokenStatus::kNoConverter: return u"no text converter component";
        case LoginTokenStatus::kHashNotHex: return u"the password hash is not hexadecimal";
    }
    // Reached only for a status value the switch does not name.
    return u"refused";
}

// The token is the text after the last space, so a line without a space has none and a trailing
// space gives an empty word.
std::u16string_view LoginTokenWord(std::u16string_view commandLine) {
    const std::size_t space = commandLine.rfind(u' ');
    if (space == std::u16string_view::npos) return {};
    return commandLine.substr(space + 1);
}

// Expects, in order, the account tag with decimal digits, a hash tag, the hash text, and a TIME
// tag. Both outputs stay zeroed unless every part is found and fits.
LoginTokenStatus ParseLoginTokenPlaintext(const std::uint8_t* plain, std::size_t length,
                                          std::uint32_t* account,
                                          char16_t (&hashText)[kLoginTokenHashTextMax + 1]) {
    *account = 0;
    std::memset(hashText, 0, sizeof hashText);
    if (plain == nullptr) return LoginTokenStatus::kNoAccount;
    // The text ends at its first zero byte, never past the deciphered length.
    const std::size_t end = static_cast<std::size_t>(
        std::find(plain, plain + length, std::uint8_t{0}) - plain);

    constexpr std::string_view kAccountTag = "KXUIN:";
    const std::size_t accountTag = Find(plain, 0, end, kAccountTag);
    if (accountTag == end) return LoginTokenStatus::kNoAccount;
    const std::size_t digitsAt = accountTag + kAccountTag.size();
    const std::size_t hashTag = Find(plain, digitsAt, end, "PWDHASH");
    if (hashTag == end) return LoginTokenStatus::kNoHash;
    std::uint64_t number = 0;
    std::size_t digits = 0;
    // The digits stop at the first non-digit or at the hash tag; any bytes between them and the
    // tag are skipped.
    for (std::size_t i = digitsAt; i < hashTag && plain[i] >= '0' && plain[i] <= '9'; ++i) {
        number = number * 10 + (plain[i] - '0');
        // Checked after each digit, so the 64-bit sum never overflows: 4294967295 passes, while
        // 4294967296 is refused.
        if (number > 0xFFFFFFFFull) return LoginTokenStatus::kAccountTooBig;
        ++digits;
    }
    if (digits == 0) return LoginTokenStatus::kNoAccount;

    // "PWDHASH:" is tried before "PWDHASH2:"; adding 8 or 9 moves past the colon to the hash text.
    std::size_t hashAt = Find(plain, hashTag, end, "PWDHASH:");
    if (hashAt != end) {
        hashAt += 8;
    } else {
        hashAt = Find(plain, hashTag, end, "PWDHASH2:");
        if (hashAt == end) return LoginTokenStatus::kNoHash;
        hashAt += 9;
    }
    const std::size_t timeAt = Find(plain, hashAt, end, "TIME");
    if (timeAt == end) return LoginTokenStatus::kNoTime;

    // ANSI to UTF-16 into a buffer of ours that is wiped, then trimmed into hashText.
    const std::size_t bytes = timeAt - hashAt;
    char16_t wide[kLoginTokenPlainCapacity + 1] = {};
    const plat::WipeOnExit wideGuard(wide);
    int units = 0;
    if (bytes > 0) {
        // Byte runs longer than the wide buffer are refused before conversion.
        if (bytes > kLoginTokenPlainCapacity) return LoginTokenStatus::kHashTooLong;
        units = plat::MultiByteToWideChar(plat::GetACP(), 0,
                                          reinterpret_cast<const char*>(plain + hashAt),
                                          static_cast<int>(bytes), wide, kLoginTokenPlainCapacity);
        // An empty hash, with TIME right after the tag, skips conversion and leaves an empty text
        // that still passes.
        if (units <= 0) return LoginTokenStatus::kHashNotText;
    }
    std::u16string_view text(wide, static_cast<std::size_t>(units));
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
    // Only spaces are trimmed. The result must fit kLoginTokenHashTextMax units, so the last slot
    // of hashText stays a zero terminator.
    if (text.size() > static_cast<std::size_t>(kLoginTokenHashTextMax)) {
        return LoginTokenStatus::kHashTooLong;
    }
    std::copy(text.begin(), text.end(), hashText);
    *account = static_cast<std::uint32_t>(number);
    return LoginTokenStatus::kOk;
}

// Hex-decodes the last command-line word, deciphers it with the stored key, parses the plaintext,
// then converts the hash text to bytes. Every buffer holding cipher bytes, key, plaintext or hash
// text is wiped on return, and account and hash stay zero on any failure.
LoginTokenStatus DecodeLoginToken(std::u16string_view commandLine, ISymmetryCrypt* cipher,
                                  ITextConverter* converter, std::uint32_t* account,
                                  std::uint8_t (&hash)[kTextConverterHashBytes]) {
    *account = 0;
    std::memset(hash, 0, sizeof hash);
    const std::u16string_view word = LoginTokenWord(commandLine);
    // Each byte takes two hex characters, so an odd last character is dropped: "ABC" decodes to
    // the single byte 0xAB, and a one-character word counts as no token.
    const std::size_t n = word.size() / 2;
    if (n == 0) return LoginTokenStatus::kNoToken;
    if (n > static_cast<std::size_t>(kLoginTokenMaxCipherBytes)) return LoginTokenStatus::kTooLong;

    std::uint8_t cipherBytes[kLoginTokenMaxCipherBytes] = {};
    const plat::WipeOnExit cipherGuard(cipherBytes);
    for (std::size_t i = 0; i < n; ++i) {
        const int high = HexDigit(word[2 * i]);
        const int low = HexDigit(word[2 * i + 1]);
        if (high < 0 || low < 0) return LoginTokenStatus::kNotHex;
        cipherBytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    // The cipher is checked after the hex pass, so a non-hex token reports kNotHex even when no
    // cipher is given.
    if (cipher == nullptr) return LoginTokenStatus::kNoCipher;

    char key[kConfigStoreKeyCapacity] = {};
    const plat::WipeOnExit keyGuard(key);
    CopyLoginTokenKey(key, kConfigStoreKeyCapacity);
    std::uint8_t plain[kLoginTokenPlainCapacity] = {};
    const plat::WipeOnExit plainGuard(plain);
    // On input this is the buffer capacity; on output it is the plaintext length, which must lie
    // within that capacity.
    std::int32_t plainLength = kLoginTokenPlainCapacity;
    if (cipher->Decrypt(cipherBytes, static_cast<std::int32_t>(n), key, plain, &plainLength) == 0 ||
        plainLength < 0 || plainLength > kLoginTokenPlainCapacity) {
        return LoginTokenStatus::kNotDeciphered;
    }

    std::uint32_t number = 0;
    char16_t hashText[kLoginTokenHashTextMax + 1] = {};
    const plat::WipeOnExit hashTextGuard(hashText);
    const LoginTokenStatus parsed = ParseLoginTokenPlaintext(
        plain, static_cast<std::size_t>(plainLength), &number, hashText);
    if (parsed != LoginTokenStatus::kOk) return parsed;
    if (converter == nullptr) return LoginTokenStatus::kNoConverter;
    // A failed conversion may have written part of hash, so it is zeroed again before returning.
    if (converter->HexToBytes(hashText, hash, kTextConverterHashBytes) == 0) {
        std::memset(hash, 0, sizeof hash);
        return LoginTokenStatus::kHashNotHex;
    }
    *account = number;
    return LoginTokenStatus::kOk;
}
