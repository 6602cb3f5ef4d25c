// The user's private runtime folder: where named mutexes, events and shared memory (named.h)
// and the sockets of windows reachable from other processes (window.h) live, so that no
// other user can see, block or imitate them.
//
// Where. "$XDG_RUNTIME_DIR/kdrm" when XDG_RUNTIME_DIR names an absolute path (the system
// makes that folder the user's own, mode 0700); else "$HOME/.cache/kdrm-run" (the home
// folder of the password database when HOME is not an absolute path). Both are read at each
// use, so a forked child that changes its user or environment finds its own folder.
//
// Checks. A missing folder is made with mode 0700 (and ~/.cache with it). Then the folder is
// opened without following a link (O_NOFOLLOW) and the open folder is checked (fstat): it
// must be a folder, owned by the effective user; its mode is set to 0700 when it is not (it
// is ours). A link, a file, or another user's folder is refused: whatever needed it fails
// with ERROR_ACCESS_DENIED, and the debug output (debug.h) says once which path and why.
// Nothing of ours is put into a folder that failed the checks.
//
// Safe to call from several threads at once.
#pragma once

#include <string>

namespace plat {

// The host path of the checked folder, made when missing; empty with the last error set
// (ERROR_ACCESS_DENIED, also when it cannot be made) when it is not usable.
std::string PrivateRuntimeDirectory();

}  // namespace plat
