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

// Parses `bytes` (UTF-8 JSON, a byte-order mark allowed) into *out. False, with *out empty
// and the reason in *why, for anything the format does not allow; never throws.
bool ParseServerList(std::string bytes, ServerList* out, std::string* why);
