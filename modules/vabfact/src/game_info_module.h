// The game-information module (CID_GAME_INFO_MODULE 0x2000005), a module of the application
// that belongs to this module rather than to the library: the application creates it from
// [client] modules and finds it by module type 5 (contract in app/game_info.h).
//
// At IModule::Initialize it reads its server list from "config\servers.json" of the client
// directory, UTF-8 JSON (a byte-order mark allowed), at most kServerFileMaxBytes:
//
//   {"isp": 1, "value": 0, "text": "", "selected": 0,
//    "servers": [{"name": "North", "address": "127.0.0.1", "channel": "Channel 1",
//                 "port": 9000, "worldid": 101, "attribute": 0, "productline": 1,
//                 "text": "row text"}, ...]}
//
// Every key is optional but "servers" and, in each server, "name" and "worldid". Texts must
// fit their fields of the server block (name 519 characters, address and channel 63, the
// block's text 255, a row's text 255 bytes in the ANSI code page); numbers are 32-bit ints,
// ports 0 to 65535; at most 128 servers; "selected" is -1 (none) or a listed row. A file that
// breaks any of these is damaged: the list is empty (count 0) and one line
// "VabFact[Error]: ..." goes to the debugger output. A missing file is an empty list too.
#pragma once

#include <cstdint>

#include "framework/component.h"

inline constexpr char16_t kServerListFile[] = u"config\\servers.json";

// A new instance, or null when memory runs out.
IComponent* CreateGameInfoModule();
