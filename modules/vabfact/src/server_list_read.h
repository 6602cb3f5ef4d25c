// The game-information module's read of its server list: the parse of server_list.h, done by
// the reader's own object (it needs JsonCpp), loaded at the first read.
#pragma once

#include <string>

#include "server_list.h"

// As ParseServerList; false with *why when the reader's object cannot be loaded either.
bool ReadServerList(std::string bytes, ServerList* out, std::string* why);
