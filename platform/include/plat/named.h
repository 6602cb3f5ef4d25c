// Named objects shared between processes: mutexes, events and shared memory, shaped after
// CreateMutex, CreateEvent and CreateFileMapping.
//
// Names. A name is any text of 1 to 260 UTF-16 characters and is compared exactly (case
// matters, as on Windows). A leading "Global\" or "Local\" is dropped, so both name the same
// object as the bare name. Every other character is allowed, "\", ":" and "/" included, so a
// name built from a path stays valid, and two different names never meet. Mutexes, events
// and shared memory have separate name spaces.
//
// Scope and access. Named objects are per user: processes of one user see the same objects,
// processes of another user can neither see, open nor block them. They live in the user's
// private runtime folder (runtime_dir.h), which only the user can enter (shared memory in the
// user's folder in memory when the runtime folder is in the home, so that it never lands on
// a disk); each object is a file there with mode 0600. A security descriptor given by the caller is not consulted:
// access is always owner-only.
//
// Lifetime. As on Windows, an object exists while some process holds a handle to it (or, for
// shared memory, a mapped view). When the last one is closed, its name goes away; the next
// Create makes a new object. Objects of a process that died are gone too, though the file
// may stay until the next process touches that name or starts using named objects.
//
// Handles are kernel-object handles (handle.h), closed with CloseHandle. Wait on mutexes and
// events with WaitForSingleObject (wait.h). Unnamed objects (null or empty name) are private
// to the process. bInheritHandle is not supported: handles are never inherited by children.
//
// Every function is safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plat/handle.h"

namespace plat {

struct SECURITY_ATTRIBUTES {
    std::uint32_t nLength;
    void* lpSecurityDescriptor;  // not consulted
    bool bInheritHandle;         // not supported; ignored
};

// Access rights (accepted and checked only where stated).
inline constexpr std::uint32_t SYNCHRONIZE = 0x00100000u;
inline constexpr std::uint32_t MUTEX_ALL_ACCESS = 0x001F0001u;
inline constexpr std::uint32_t EVENT_MODIFY_STATE = 0x0002u;
inline constexpr std::uint32_t EVENT_ALL_ACCESS = 0x001F0003u;
inline constexpr std::uint32_t FILE_MAP_WRITE = 0x0002u;
inline constexpr std::uint32_t FILE_MAP_READ = 0x0004u;
inline constexpr std::uint32_t FILE_MAP_ALL_ACCESS = 0x000F001Fu;

// Page protections of CreateFileMapping.
inline constexpr std::uint32_t PAGE_READONLY = 0x02u;
inline constexpr std::uint32_t PAGE_READWRITE = 0x04u;

// Error of UnmapViewOfFile for an address that is not a view.
inline constexpr std::uint32_t ERROR_INVALID_ADDRESS = 487;

// Offsets of MapViewOfFile are multiples of this, as on Windows.
inline constexpr std::uint32_t kAllocationGranularity = 65536;

// ---------------------------------------------------------------------------------------
// Mutexes: owned by one thread at a time, recursively; abandoned when the owner thread ends
// without releasing (the next wait returns WAIT_ABANDONED).

// Creates the mutex `name`, or opens it when it exists.
// New: a handle, the last error 0, and the calling thread owns the mutex when
// `initial_owner` is true. Existing: a handle to it, the last error ERROR_ALREADY_EXISTS,
// and `initial_owner` is ignored.
// Failure: null with ERROR_FILENAME_EXCED_RANGE (name over 260 characters),
// ERROR_ACCESS_DENIED (the private runtime folder is not the user's own, or the object's
// file is not), or the error of the file system.
HANDLE CreateMutex(const SECURITY_ATTRIBUTES* attributes, bool initial_owner, const char16_t* name);

// Opens the existing mutex `name`. Null with ERROR_FILE_NOT_FOUND when none exists,
// ERROR_INVALID_PARAMETER for a null or empty name. `access` and `inherit` are ignored.
HANDLE OpenMutex(std::uint32_t access, bool inherit, const char16_t* name);

// Releases one ownership of the calling thread. False with ERROR_NOT_OWNER when the thread
// does not own it, ERROR_INVALID_HANDLE when `mutex` is not a mutex.
bool ReleaseMutex(HANDLE mutex);

// ---------------------------------------------------------------------------------------
// Events. A manual-reset event stays signalled until ResetEvent and releases every waiter;
// an auto-reset event releases one waiter per SetEvent and resets itself.

// Creates the event `name` (or an unnamed one), or opens it when it exists (its kind and
// state then stay as they are; the last error is ERROR_ALREADY_EXISTS, else 0).
// Failure as CreateMutex.
HANDLE CreateEvent(const SECURITY_ATTRIBUTES* attributes, bool manual_reset, bool initial_state,
                   const char16_t* name);

// Opens the existing event `name`; as OpenMutex.
HANDLE OpenEvent(std::uint32_t access, bool inherit, const char16_t* name);

// Signals / resets the event. False with ERROR_INVALID_HANDLE when `event` is not an event.
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);

// ---------------------------------------------------------------------------------------
// Shared memory (file mappings backed by memory only).

// Creates the shared memory `name` of size_high:size_low bytes, zero-filled, or opens it
// when it exists (then with its own size; the last error is ERROR_ALREADY_EXISTS, else 0).
// `file` must be INVALID_HANDLE_VALUE (mappings of files are not offered: ERROR_NOT_SUPPORTED).
// `protect` is PAGE_READWRITE or PAGE_READONLY (the latter refuses writable views).
// Failure: null with ERROR_INVALID_PARAMETER (size 0, another protection, or a size over
// 2^40), ERROR_NOT_ENOUGH_MEMORY, or the errors of CreateMutex.
HANDLE CreateFileMapping(HANDLE file, const SECURITY_ATTRIBUTES* attributes, std::uint32_t protect,
                         std::uint32_t size_high, std::uint32_t size_low, const char16_t* name);

// Opens the existing shared memory `name` with `access` (FILE_MAP_READ, FILE_MAP_WRITE or
// FILE_MAP_ALL_ACCESS; views of a read-only handle are read-only). As OpenMutex otherwise.
HANDLE OpenFileMapping(std::uint32_t access, bool inherit, const char16_t* name);

// Maps `bytes` bytes (0: up to the end) of the mapping from the given offset, a multiple of
// kAllocationGranularity. `access` is FILE_MAP_READ, FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS.
// The view stays valid, and keeps the object alive, until UnmapViewOfFile, even after the
// mapping's handle is closed. Null with ERROR_INVALID_PARAMETER (offset or length beyond the
// size, misaligned offset), ERROR_ACCESS_DENIED (write access to a read-only mapping),
// ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY.
void* MapViewOfFile(HANDLE mapping, std::uint32_t access, std::uint32_t offset_high,
                    std::uint32_t offset_low, std::size_t bytes);

// Unmaps a view returned by MapViewOfFile. False with ERROR_INVALID_ADDRESS when `address`
// is not the start of a view.
bool UnmapViewOfFile(const void* address);

// The size in bytes of the shared memory behind `mapping`. False with ERROR_INVALID_HANDLE
// when `mapping` is not a file mapping.
bool GetFileMappingSize(HANDLE mapping, std::uint64_t* size);

// Removes the name of the shared memory `name` at once (its owner's request): handles and
// views that exist stay valid and keep sharing the memory, but no later OpenFileMapping
// finds it and a later CreateFileMapping makes a new one. False with ERROR_FILE_NOT_FOUND
// when no such shared memory exists.
bool RemoveSharedMemory(const char16_t* name);

// Kinds of named objects, for NamedObjectHostPath.
enum class NamedObjectKind { kMutex, kEvent, kSharedMemory };

// The host file that stands for the named object `name` of `kind` (whether or not it
// exists), for diagnostics and tests of the access rules. Empty for a name that is not valid.
std::string NamedObjectHostPath(NamedObjectKind kind, const char16_t* name);

}  // namespace plat
