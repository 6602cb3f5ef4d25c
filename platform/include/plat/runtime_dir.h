// The user's private runtime folder: where named mutexes, events and shared memory (named.h)
// and the sockets of windows reachable from other processes (window.h) live, so that no
// other user can see, block or imitate them (shared memory: see below).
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
// Shared memory. A shared memory's file holds what the memory holds (a game's session key), and
// must never be on a disk. It lives in the runtime folder when that is on a memory file system
// (fstatfs: tmpfs or ramfs), else in "/dev/shm/kdrm-<uid>", made with mode 0700 and checked on its
// open descriptor like the runtime folder (no link followed; a folder of this user, made 0700) and
// also to be in memory. /dev/shm is shared by every user: when another one has taken that name (a
// folder, a link), shared memory lives in a folder of a fresh, unpredictable name there
// ("/dev/shm/kdrm-<uid>-<32 random hex digits>", made 0700 and checked alike), whose name the
// runtime folder records (a link "shm-folder", never followed) so that every process of the user
// finds the same one; the debug output says so once. While the recorded folder holds a block in use
// (its stale ones swept first), it comes before the usual name, so that the user's processes still
// find the block once the other user has freed the name. The first named object of a process sweeps
// each folder that a record names (the link "shm-folder", or "shm-folder.new" left by a process
// killed while it replaced it) and that shared memory is no longer in, before the record is
// forgotten or replaced: the folder is opened without following a link and must be a folder of this
// user in memory with such a fresh name in "/dev/shm"; its stale blocks are zeroed and removed
// (those of a live process stay), then the folder once empty, and the record with it. A record
// naming anything else is dropped, touching nothing, and the debug output says so. Only when no
// folder in memory can be had at all does shared memory fall back to the runtime folder: the debug
// output says so, and SharedMemoryOnDiskWarning gives the words for the caller's log.
//
// Safe to call from several threads at once.
#pragma once

#include <string>

namespace plat {

// The host path of the checked folder, made when missing; empty with the last error set
// (ERROR_ACCESS_DENIED, also when it cannot be made) when it is not usable.
std::string PrivateRuntimeDirectory();

// Why the last shared memory folder looked for is on a disk (no folder in memory could be
// had), for a log line; empty while shared memory is in memory.
std::string SharedMemoryOnDiskWarning();

// For tests: the folder in which the users' shared-memory folders are made, instead of
// "/dev/shm" (empty: "/dev/shm" again).
void SetSharedMemoryBase(const std::string& base);

}  // namespace plat
