// What a socket driven by the message loop needs beside socket.h: name resolution that does
// not block the calling thread, and the outcome of a non-blocking connect.
//
// A non-blocking connect (socket.h: SetNonBlocking, then connect, which answers
// SOCKET_ERROR with WSAEWOULDBLOCK while it is under way) is watched for
// kDescriptorWritable with WatchDescriptor (message.h); when the loop reports it ready,
// GetSocketError tells whether it connected.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "plat/error.h"
#include "plat/socket.h"

namespace plat {

// The pending error of a socket (SO_ERROR) as a Winsock number, and clears it: 0 when there
// is none (a non-blocking connect that has completed); SOCKET_ERROR with the error set when
// the socket cannot be asked.
int GetSocketError(SOCKET s);

// Called on the thread that asked, from its message loop: error 0 and the first IPv4
// address (network order), or a Winsock error (WSAHOST_NOT_FOUND, WSATRY_AGAIN, ...) and 0.
using ResolveCallback = std::function<void(ErrorCode error, std::uint32_t address)>;

// Resolves `host` (a dotted address or a name) to an IPv4 address without blocking the
// calling thread: the lookup runs on a worker thread of its own, and `callback` runs later
// inside a retrieval of the calling thread's message loop (never inside this call), unless
// the request is cancelled first. A dotted address needs no lookup but is answered the same
// way. Returns a request id (never 0), or 0 with the last error set (ERROR_INVALID_PARAMETER
// for an empty host or no callback) and no callback to come.
std::uint32_t ResolveHostAsync(const std::string& host, ResolveCallback callback);

// Cancels a request of the calling thread: its callback never runs, and is destroyed before
// this returns. Safe inside the callback of another request. False when the id is not a
// pending request of this thread (already answered, cancelled, or another thread's).
bool CancelResolve(std::uint32_t request);

}  // namespace plat
