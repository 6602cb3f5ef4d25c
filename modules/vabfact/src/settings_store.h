// Creator of the user settings store (CID_SETTINGS_STORE, ISettingsStore in
// framework/settings_store.h) for the factory module's registration list.
//
// The store keeps everything in one file, "settings.dat" in the configuration directory
// ("config\settings.dat" below the executable's directory unless Initialize names another).
// File format, little-endian:
//   offset 0   8 bytes  magic "KDRMSETS"
//          8   uint32   format version, 1
//         12   uint32   payload length, 12698
//         16   uint32   CRC-32 (IEEE 802.3) of the payload
//         20   payload:
//                int32          music enabled (1 plays)
//                int32          music track index
//                char16_t[260]  last account, terminated
//                LoginOptions   84 bytes
//                ProxySettings  1038 bytes (the proxy password is kept here, in the clear,
//                               as the record holds it: the file is owner-only)
//                AccountHistory 11048 bytes (count at most 20)
// A file that fails any of these checks (magic, version, length, checksum, count, an
// unterminated text) is damaged: the store says so on the debugger output, copies it to the
// first free name of "settings.dat.damaged", "settings.dat.damaged.1", ... beside it, and
// replaces it with the defaults. An empty or missing file means the defaults.
// Every operation reads and, when it changes something, writes the file under the platform's
// update lock (plat::UpdateFileContents: advisory lock, temporary file, flush, rename); the
// file is made owner-only (0600) before the first write. Nothing is cached, so several
// stores and processes see one another's changes.
#pragma once

#include "framework/component.h"

IComponent* CreateSettingsStore();
