// The game-information module's server list file ("config\servers.json"), parsed from its
// bytes with every length, count and number checked (format in game_info_module.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/game_info.h"

struct ServerListEntry {
    ServerRow row;
    std::int32_t productLine;
};

struct ServerList {
    std::vector<ServerListEntry> servers;  // at most kMaxServers
    std::int32_t selected = -1;            // -1 or a listed row
    std::int32_t isp = 0;
    std::int32_t value = 0;
    char16_t text[256] = {};
};

inline constexpr std::uint64_t kServerFileMaxBytes = 1u << 20;

// Why a list file was refused.
struct ServerFileFault {
    std::string why;  // in English, on one line, for the log and the debug output
    // Where the JSON text breaks (from 1; 0 when the text is JSON but not a server list): the
    // line, and the column in characters as an editor counts them (a byte-order mark aside).
    std::int32_t line = 0;
    std::int32_t column = 0;
};

// Parses `bytes` (UTF-8 JSON, a byte-order mark allowed) into *out. False, with *out empty
// and the reason in *fault (or *why), for anything the format does not allow; never throws.
bool ParseServerList(std::string bytes, ServerList* out, ServerFileFault* fault);
bool ParseServerList(std::string bytes, ServerList* out, std::string* why);

// The fault in the client's language for the player: where the text breaks, or that the
// content does not fit the format (the details stay in `why`, for the log).
std::u16string ServerFileFaultForPlayer(const ServerFileFault& fault);
