// ISettingsStore: the user settings store (CID_SETTINGS_STORE, 4) of another module: the
// account history, the last account, the login options, the proxy choice and the music
// settings, kept across runs. The records below cross the module boundary as byte blocks,
// so their layouts are binding. Other modules call the store by position: the declaration
// order is part of the binary contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"

inline constexpr int kSettingsTextCount = 260;        // account texts, with terminator
inline constexpr int kAccountHistoryCapacity = 20;    // entries an AccountHistory holds
inline constexpr int kProxySettingsTextCount = 128;   // proxy texts, with terminator
inline constexpr int kScreenSizeTextCount = 32;       // screen size text, with terminator

#pragma pack(push, 1)
struct AccountHistoryEntry {
    std::uint16_t reserved;                 // 0
    char16_t account[kSettingsTextCount];   // terminated
    std::uint8_t tail[30];                  // the store's; zero
};

struct AccountHistory {
    std::uint16_t reserved;
    std::uint16_t count;  // entries in use, newest first
    std::uint32_t reserved2;
    AccountHistoryEntry entries[kAccountHistoryCapacity];
};

struct LoginOptions {
    std::int32_t rememberAccount;
    std::int32_t rememberPassword;
    std::int32_t resolutionIndex;  // -1: the list's default
    std::int32_t reserved;
    std::int32_t fullScreen;       // 1 full screen, 2 window; 0 counts as full screen
    char16_t screenSize[kScreenSizeTextCount];
};

// The proxy choice (type 0 none, 1 SOCKS5, 2 HTTP).
struct ProxySettings {
    std::uint16_t reserved;
    std::uint16_t padding;
    std::int32_t setFlag;  // 1 when written by the dialog; 0 means nothing saved
    std::int32_t type;
    std::uint16_t port;
    char16_t address[kProxySettingsTextCount];
    char16_t user[kProxySettingsTextCount];
    char16_t password[kProxySettingsTextCount];
    char16_t domain[kProxySettingsTextCount];
};
#pragma pack(pop)

static_assert(sizeof(AccountHistoryEntry) == 552);
static_assert(sizeof(AccountHistory) == 11048);
static_assert(offsetof(AccountHistory, entries) == 8);
static_assert(sizeof(LoginOptions) == 84);
static_assert(sizeof(ProxySettings) == 1038);
static_assert(offsetof(ProxySettings, type) == 8);
static_assert(offsetof(ProxySettings, port) == 12);
static_assert(offsetof(ProxySettings, address) == 14);
static_assert(offsetof(ProxySettings, user) == 270);
static_assert(offsetof(ProxySettings, password) == 526);
static_assert(offsetof(ProxySettings, domain) == 782);

inline constexpr std::int32_t kProxySettingsNone = 0;
inline constexpr std::int32_t kProxySettingsSocks5 = 1;
inline constexpr std::int32_t kProxySettingsHttp = 2;

// Every operation answers 1 on success and 0 on failure (null argument, unreadable or
// unwritable file); a failed write leaves what was stored as it was.
struct ISettingsStore : IComponent {
    static constexpr ComponentId kComponentId = CID_SETTINGS_STORE;

    // Slot 8. The directory that holds the settings file (a relative one is taken below the
    // executable's directory). Without it the store uses "config" there.
    virtual std::int32_t Initialize(const char16_t* configDirectory) = 0;
    // Slot 9. The account history, newest first.
    virtual std::int32_t GetAccountHistory(AccountHistory* out) = 0;
    // Slot 10. The last account into a buffer of kSettingsTextCount characters.
    virtual std::int32_t GetLastAccount(char16_t* buffer) = 0;
    // Slot 11. Sets the last account (an empty text clears it).
    virtual std::int32_t SetLastAccount(const char16_t* account) = 0;
    // Slot 12. The saved proxy choice (all zero when none was saved).
    virtual std::int32_t GetProxySettings(ProxySettings* out) = 0;
    // Slot 13. Removes an account from the history (case and surrounding blanks ignored).
    virtual std::int32_t RemoveRole(const char16_t* account) = 0;
    // Slot 14. Puts an account at the front of the history (an older entry of the same
    // account goes; the oldest falls off beyond kAccountHistoryCapacity) and makes it the
    // last account.
    virtual std::int32_t AddAccountHistory(const AccountHistoryEntry* entry) = 0;
    // Slot 15. Saves the proxy choice.
    virtual std::int32_t SetProxySettings(const ProxySettings* settings) = 0;
    // Slot 16. Reserved; answers 0.
    virtual std::int32_t Reserved16() = 0;
    // Slot 17 / 18. The login options.
    virtual std::int32_t SaveLoginOptions(const LoginOptions* options) = 0;
    virtual std::int32_t GetLoginOptions(LoginOptions* out) = 0;
    // Slot 19 / 20. Whether music plays (1, the default) or not.
    virtual std::int32_t SetMusicEnabled(std::int32_t enabled) = 0;
    virtual std::int32_t GetMusicEnabled() = 0;
    // Slot 21 / 22. The music track to start with (0 by default).
    virtual std::int32_t SetMusicTrackIndex(std::int32_t index) = 0;
    virtual std::int32_t GetMusicTrackIndex() = 0;

protected:
    ~ISettingsStore() = default;
};
