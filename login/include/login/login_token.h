// The login token a launcher may append as the last word of the client's command line:
// hexadecimal text of bytes enciphered with the symmetric cipher (component 64) under the
// login token key (config_access.h). The plaintext is 8-bit text:
//
//   "KXUIN:" <account number in decimal> "PWDHASH:" <hash text> "TIME" ...
//
// ("PWDHASH2:" may stand for "PWDHASH:"). The hash text is hexadecimal; the text converter
// (component 7) turns it into the 128 hash bytes the sign-in takes.
//
// Everything here is a secret: nothing of the token, its plaintext or the hash is logged,
// and every buffer that held one is wiped. A refusal names its reason only. Safe from
// several threads: each call touches the caller's buffers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/symmetry_crypt.h"
#include "framework/text_converter.h"

// Room for the deciphered plaintext; a token that deciphers to more is refused.
inline constexpr int kLoginTokenPlainCapacity = 1000;
// The longest token taken, in enciphered bytes (two hexadecimal digits each).
inline constexpr int kLoginTokenMaxCipherBytes = 1024;
// The longest hash text taken, in characters (after trimming its spaces): a buffer of 128
// characters holds 127 and the terminator.
inline constexpr int kLoginTokenHashTextMax = 127;

enum class LoginTokenStatus {
    kOk,
    kNoToken,          // no space in the command line, or nothing after the last one
    kTooLong,          // more than kLoginTokenMaxCipherBytes bytes
    kNotHex,           // a character that is not a hexadecimal digit
    kNoCipher,         // no cipher component
    kNotDeciphered,    // the cipher refused the bytes
    kNoAccount,        // "KXUIN:" missing, or no digits after it
    kAccountTooBig,    // the account number does not fit 32 bits
    kNoHash,           // "PWDHASH" after the account, or "PWDHASH:"/"PWDHASH2:", missing
    kNoTime,           // "TIME" missing after the hash text
    kHashTooLong,      // hash text over kLoginTokenHashTextMax characters
    kHashNotText,      // hash text not convertible from the ANSI code page
    kNoConverter,      // no text converter component
    kHashNotHex,       // the converter refused the hash text
};

// A short description of a status for the log; it holds nothing of the token.
const char16_t* LoginTokenStatusText(LoginTokenStatus status);

// The token of a command line: the text after its last space (U+0020). Empty when there is
// no space or nothing after the last one.
std::u16string_view LoginTokenWord(std::u16string_view commandLine);

// Reads the account number and the hash text from `length` bytes of plaintext. The text
// ends at the first zero byte or after `length` bytes, whichever comes first: nothing past
// it is read. hashText gets the hash text, converted from the ANSI code page and trimmed of
// spaces, terminated. On any status but kOk, *account and hashText are left zeroed.
LoginTokenStatus ParseLoginTokenPlaintext(const std::uint8_t* plain, std::size_t length,
                                          std::uint32_t* account,
                                          char16_t (&hashText)[kLoginTokenHashTextMax + 1]);

// The whole way from a command line to the account number and the 128 hash bytes: the
// token word, hexadecimal decoding (with an odd number of digits the last is dropped),
// deciphering with `cipher` under the login token key, the plaintext, and the hash text
// through `converter`. On any status but kOk, *account is 0 and hash is zeroed.
LoginTokenStatus DecodeLoginToken(std::u16string_view commandLine, ISymmetryCrypt* cipher,
                                  ITextConverter* converter, std::uint32_t* account,
                                  std::uint8_t (&hash)[kTextConverterHashBytes]);
