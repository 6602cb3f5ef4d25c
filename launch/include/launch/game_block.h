// The game's shared-memory block: the login, the server list, the proxy choice and a few
// texts in the field buffer's format (field_buffer.h), in the named shared memory
// "KDRM_SHAREDMEMEMORY<pid>" that the game opens by its own process id.
//
// Every length and count copied comes from a record the host or a module filled, and is
// bounded by that record: the ticket and the second byte string at 128 bytes, the signature
// block's data at 0-1024, the rows at 128 and each row's data at 0-1024, the net-bar
// signature at 0-512, texts at the end of their field. The length and count fields (3, 26,
// 30, 17 and row column 7) hold the bounded value, so the game never reads past what was
// written; each clamp is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/game_info.h"
#include "app/login_records.h"

inline constexpr std::size_t kGameBlockSize = 524288;
inline constexpr std::int32_t kNetBarSignatureSize = 512;

// Fields of the block.
enum GameBlockField : std::int32_t {
    SMF_SERVICE_ID = 1,
    SMF_UIN = 2,
    SMF_SIGNATURE_LENGTH = 3,
    SMF_SIGNATURE = 4,
    SMF_SIGNATURE_KEY = 5,
    SMF_SIGNATURE_TIME = 6,
    SMF_NETBAR_SIGNATURE = 7,
    SMF_PROXY_TYPE = 8,
    SMF_PROXY_HOST = 9,
    SMF_PROXY_PORT = 10,
    SMF_PROXY_USER = 11,
    SMF_PROXY_PASSWORD = 12,
    SMF_PROXY_DOMAIN = 13,
    SMF_HOST_PATH = 14,
    SMF_RECEIVER_WINDOW = 15,
    SMF_VERSION_TEXT = 16,
    SMF_SERVER_COUNT = 17,
    SMF_SELECTED_SERVER = 18,
    SMF_SERVER_NAME = 19,
    SMF_SERVER_TABLE = 20,
    SMF_EXTRA_LENGTH = 26,
    SMF_EXTRA_DATA = 27,
    SMF_SERVER_BLOCK_VALUE = 28,
    SMF_SERVER_BLOCK_TEXT = 29,
    SMF_SIGINFO_LENGTH = 30,
    SMF_SIGINFO_DATA = 31,
};

// What the block is written from. Pointers are the caller's and must outlive the call.
struct GameBlockSources {
    std::uint32_t serviceId = 0;
    const LoginInfo* login = nullptr;        // required
    const LoginSigInfo* sigInfo = nullptr;   // required
    const ServerBlock* servers = nullptr;    // required
    const std::uint8_t* netBarSignature = nullptr;
    std::int32_t netBarLength = 0;
    const ProxyConfig* proxy = nullptr;      // null: the host has no proxy configuration
    const char16_t* hostPath = nullptr;      // field 14 when not empty
    const char16_t* receiverName = nullptr;  // field 15 when not empty
    const char16_t* versionText = nullptr;   // field 16
};

// "KDRM_SHAREDMEMEMORY<pid>".
std::u16string GameBlockName(std::uint32_t pid);

// Field 16's text: "PASS: -v <text>" cut to 19 characters when the -v text is not empty
// (the game may rely on the cut), else the local version (at most 259 characters).
std::u16string GameVersionText(const char16_t* vText, const char16_t* localVersion);

// Writes the whole block into view[size], zeroed first. 1 when everything fit; 0 for
// missing sources or a block too small (what fit stays, the rest is zero).
std::int32_t WriteGameBlock(void* view, std::size_t size, const GameBlockSources& sources);

// Reads the block back and logs (error level) every field that differs from the sources.
// Returns the number of mismatches.
std::int32_t CheckGameBlock(const void* view, std::size_t size, const GameBlockSources& sources);

// Creates (or opens) the owner-only shared memory of the game `pid`, writes and checks the
// block. The mapping stays open for the rest of the process's life, so the block lives
// while the launcher does. 1 on success; 0 when the mapping or its view cannot be had.
std::int32_t WriteGameSharedMemory(const GameBlockSources& sources, std::uint32_t pid);

// Zeroes the bodies of the block's secret fields (ticket, session key, second byte string,
// signature block, net-bar signature, proxy password) in view[size], following the header's
// offsets only where they and the lengths they lead to lie inside the block. The other
// fields stay as they are. The number of fields zeroed.
std::int32_t ZeroGameBlockSecrets(void* view, std::size_t size);

// Once the game `pid` has ended: zeroes the secret fields of its block, which this process
// keeps mapped until it ends. 1 when zeroed, 0 when this process wrote no block for it.
std::int32_t ZeroGameSharedMemorySecrets(std::uint32_t pid);
