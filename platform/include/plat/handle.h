// Kernel-object handles: one process-wide table that maps opaque handle values to the
// objects behind them (files, directory searches, processes, threads, events, mutexes,
// shared memory, ...).
//
// A HANDLE is an opaque pointer-sized value, as on Windows. Values handed out by the table
// are small multiples of 4 below 2^31, so they survive a round trip through a 32-bit integer
// and print with "%x". Null and INVALID_HANDLE_VALUE are never handed out. A closed value is
// not handed out again until the 2^29 values in between have been used, so a stale handle is
// refused rather than silently reaching another object.
//
// Each handle holds one reference on its object. CloseHandle drops the handle's reference;
// the object is destroyed (and releases what it holds: a descriptor, a mapping, ...) when the
// last reference is gone, which may be after an operation running on another thread through
// a reference it took with ReferenceHandle has finished.
//
// Every function here is safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <memory>

namespace plat {

using HANDLE = void*;

// The value of a failed CreateFile, FindFirstFile, ... (all bits set).
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Base of everything a handle can refer to. Derive one class per kind of object; the
// destructor releases the object's resources.
class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject();

    // Called once for each handle of this object when that handle is closed, after it has
    // been removed from the table and outside the table's lock. The default does nothing.
    // Objects that count their handles (Windows semantics of "last handle closed") override
    // it; resources are still released by the destructor.
    virtual void OnHandleClosed() {}
};

// Enters obj into the handle table and returns its new handle value. The same object may
// be entered several times (each handle then holds its own reference). Returns null with
// the last error ERROR_INVALID_PARAMETER when obj is null, ERROR_NO_SYSTEM_RESOURCES when
// every handle value is in use.
HANDLE InsertHandle(std::shared_ptr<KernelObject> obj);

// The object behind h, with a reference the caller holds while it works on it.
// Returns null and sets the last error to ERROR_INVALID_HANDLE when h is null,
// INVALID_HANDLE_VALUE, closed, or was never handed out.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE h);

// As ReferenceHandle, and also null with ERROR_INVALID_HANDLE when the object is not a T.
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE h);

// Closes h: removes it from the table, calls the object's OnHandleClosed and drops the
// handle's reference. Returns true on success; false with ERROR_INVALID_HANDLE when h is
// not an open handle (closing it twice included).
bool CloseHandle(HANDLE h);

// Number of open handles in the table (for leak checks in tests).
std::size_t OpenHandleCount();

namespace detail {
void SetInvalidHandleError();
}

template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE h) {
    std::shared_ptr<KernelObject> obj = ReferenceHandle(h);
    if (!obj) return nullptr;
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(obj);
    if (!typed) detail::SetInvalidHandleError();
    return typed;
}

}  // namespace plat
