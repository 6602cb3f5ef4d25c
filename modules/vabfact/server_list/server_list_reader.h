// The server list's JSON reading, as its own object exports it (by this unmangled name): the
// parse of server_list.h, whose *bytes it takes.
#pragma once

#include <string>

#include "server_list.h"

inline constexpr char kServerListReaderName[] = "KdrmReadServerList";
using ServerListReader = bool (*)(std::string* bytes, ServerList* out, std::string* why);

extern "C" bool KdrmReadServerList(std::string* bytes, ServerList* out, std::string* why);
