// The user's special folders, shaped after SHGetSpecialFolderPathW.
#pragma once

#include <cstdint>

#include "plat/message.h"

namespace plat {

inline constexpr std::int32_t CSIDL_APPDATA = 26;

// Copies into path[260] the Windows-form path of the folder `csidl` names; only
// CSIDL_APPDATA is known: $XDG_CONFIG_HOME when it is an absolute path, else
// "$HOME/.config" (the account's home when HOME is unset or relative). The path is given
// whether or not the folder exists; with `create` a missing folder is made (owner-only).
// False with ERROR_INVALID_PARAMETER (unknown csidl, null path), ERROR_PATH_NOT_FOUND (no
// home, or the folder cannot be made) or ERROR_INSUFFICIENT_BUFFER (the path needs 260
// characters or more).
// `owner` is not used.
bool SHGetSpecialFolderPath(HWND owner, char16_t* path, std::int32_t csidl, bool create);

}  // namespace plat
