// The texts behind the login window's pages and tool buttons: the advertisement and KRD
// addresses, the advertisement time-out, the launch descriptions of tool controls, and the
// security-check request. Pure functions: the window (login_ui_pages.cc) does the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Capacity of the advertisement address, its success text and the page title (characters,
// terminator included); of the KRD address; of a launch description's texts.
inline constexpr int kAdUrlCount = 1024;
inline constexpr int kKrdUrlCount = 2600;
inline constexpr int kToolTextCount = 520;

// The advertisement time-out: `configured` milliseconds when within 3000..10000 (read
// unsigned, so a negative value is outside), else 3000.
inline constexpr std::int32_t kAdTimeoutDefaultMs = 3000;
std::int32_t AdvertisementTimeoutMs(std::int32_t configured);

// Builds a page address from the configured `format` into out[count], the format never being
// handed to printf: the first "%u" or "%d" takes `account` (written unsigned), the next "%s"
// `hexText` (only when hexText is not null, and only after the account), "%%" is a percent
// sign; every other character is copied. Any other conversion ("%n", "%x", "%5u", a second
// "%u", a "%s" without text or before the account, a lone "%" at the end) refuses the
// address; so does a result that does not fit. True when written; false with out[0] = 0 and
// *why (when not null) saying what was refused.
bool FormatPageAddress(const char16_t* format, std::uint32_t account, const char16_t* hexText,
                       char16_t* out, int count, std::u16string* why);

// A tool control's launch description: items "key:value;", keys without case.
struct LaunchDescription {
    std::u16string file;     // "name", absolute against the executable's directory, normalised
    std::u16string params;   // "param", as written
    std::u16string workDir;  // "workpath", like "name"; empty when absent
    bool exit = false;       // "exit" with a trimmed value other than "0"
};

// Parses `text` (unchanged) into *out. Items end at ";" (text after the last one is
// ignored); an item without ":" is skipped; an unknown key is logged "Can't identify %s" and
// skipped; a key given twice takes the last value. True when a "name" item was seen and its
// path (and the working directory's) could be made absolute and normalised in 520
// characters; a path that cannot is logged and the description refused.
bool ParseLaunchDescription(const char16_t* text, LaunchDescription* out);

// The request of ISecureCheck's message box.
#pragma pack(push, 1)
struct SecureCheckRequest {
    std::int32_t kind;  // 0, 1 or 2
    char16_t caption[260];
    char16_t text[260];
    char16_t button1[32];
    char16_t button2[32];
};
#pragma pack(pop)
static_assert(sizeof(SecureCheckRequest) == 1172);
static_assert(offsetof(SecureCheckRequest, text) == 524);
static_assert(offsetof(SecureCheckRequest, button1) == 1044);
static_assert(offsetof(SecureCheckRequest, button2) == 1108);

// The window's security-check callbacks. Called by position: the order is binding.
struct ISecureCheck {
    // 0: nothing.
    virtual void SecureCheckSlot0(std::int32_t value) = 0;
    // 1: the four-button box the request describes; its answer, 0 for a null request or
    // another kind.
    virtual std::int32_t ShowSecureMessage(const SecureCheckRequest* request) = 0;
    // 2: logs the text.
    virtual void OutputSecureTraceInfo(const char16_t* text) = 0;

protected:
    ~ISecureCheck() = default;
};
