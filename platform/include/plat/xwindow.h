// Windows reachable from other processes: the names of their sockets and the frames that
// travel on them. The message functions (message.h, window.h) use this; it is public for
// tools, tests and the fuzz target of the frame decoder.
//
// Endpoints. Each top-level window listens on a Unix socket (SOCK_SEQPACKET) in the user's
// private runtime folder (runtime_dir.h), a file named
//   "kdrm.w.<uid>.<class hash>.<title hash>.<pid>.<tid>.<hwnd>"
// with the owner's user id, process id and thread id in decimal, the window handle in 8 hex
// digits, and 8 and 16 hex digits of 64-bit FNV-1a hashes of the lower-cased class and title
// (UTF-16 code units, low byte first). Only the user can make files there, so a name found
// there was made by a process of the user. Finding a window by title or class is reading that
// folder and comparing hashes, then connecting to each match: a socket file whose connect is
// refused belongs to a process that died and is removed (nothing else needs cleaning). A
// socket is bound under a temporary name "kdrm.t.<pid>.<n>" and renamed once it listens. A
// folder path too long for sun_path is reached through /proc/self/fd and a descriptor of the
// checked folder. Two different titles with the same 64-bit hash would be taken for the same
// title.
//
// Peers. A connection is used only when the kernel's peer credentials (SO_PEERCRED) name the
// same user on both ends: the listener drops connections from other users unread (and says
// so on the debug output), the connecting side refuses listeners of other users
// (ERROR_ACCESS_DENIED), so another user can neither post to a window nor pose as one.
//
// Frames. One frame per packet, little-endian, 52-byte header then data:
//   magic "KDWF" (4) | version 1 (u16) | type (u16) | hwnd (u32) | message (u32) |
//   wParam (u64) | lParam (i64) | sequence (u64) | data tag (u64) | data length (u32) | data
// Types: 1 post, 2 send (answered by a reply with the same sequence and the result in
// lParam), 3 reply. Data (only for a send of WM_COPYDATA: the COPYDATASTRUCT's dwData in the
// data tag and its bytes as data) is at most kMaxCopyDataBytes. Anything else is malformed:
// the listener drops the connection and says so on the debug output. A well-formed frame of
// a message that carries a pointer (MessageCarriesPointer, WM_COPYDATA aside) is refused: a
// post is dropped, a send answered 0, and the debug output says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/message.h"

namespace plat::xwindow {

inline constexpr std::size_t kFrameHeaderSize = 52;
inline constexpr std::uint16_t kFrameVersion = 1;

enum class FrameType : std::uint16_t { kPost = 1, kSend = 2, kReply = 3 };

struct Frame {
    FrameType type = FrameType::kPost;
    std::uint32_t hwnd = 0;  // the window in the listener's process
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
    std::uint64_t sequence = 0;
    std::uint64_t data_tag = 0;
    std::string data;
};

// The packet of a frame.
std::string EncodeFrame(const Frame& frame);

// Reads a packet. False for anything that is not exactly one well-formed frame (short,
// wrong magic or version, unknown type, a length that disagrees with the packet, data over
// kMaxCopyDataBytes, data on anything but a send of WM_COPYDATA). Never reads outside
// [bytes, size).
bool DecodeFrame(const void* bytes, std::size_t size, Frame* frame);

// What an endpoint name says.
struct Endpoint {
    std::string name;  // the socket's file name in the private runtime folder
    std::uint32_t uid = 0;
    std::uint32_t class_hash = 0;
    std::uint64_t title_hash = 0;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    HWND hwnd = 0;
};

// The hashes of a class name and a title, as endpoint names carry them.
std::uint32_t ClassHash(std::u16string_view class_name);
std::uint64_t TitleHash(std::u16string_view title);

// The endpoint name of a window with these attributes.
std::string EndpointName(std::uint32_t uid, std::u16string_view class_name,
                         std::u16string_view title, std::uint32_t pid, std::uint32_t tid,
                         HWND hwnd);

// Parses an endpoint name; false when it is not one.
bool ParseEndpointName(std::string_view name, Endpoint* endpoint);

// The endpoints in the private runtime folder that pass `filter` (when given; looked at
// before anything is connected to) and listen now, sorted by name. Stale socket files met on
// the way are removed; the first call of a process connects to every socket of the folder
// once, so that it removes all of them. Empty when the folder is not usable.
std::vector<Endpoint> ListEndpoints(const std::function<bool(const Endpoint&)>& filter = {});

// The host path of the socket of endpoint `name`; empty when `name` is not an endpoint name
// or the folder is not usable. For diagnostics and tests.
std::string EndpointPath(const std::string& name);

// The endpoint name a window of this process listens on; empty when it has none.
std::string LocalEndpointName(HWND hwnd);

// Posts a message to the window listening on `endpoint_name` (any user's name), with the
// checks PostMessage makes: false with ERROR_ACCESS_DENIED when the listener belongs to
// another user, ERROR_INVALID_WINDOW_HANDLE when nothing listens there.
bool PostToEndpoint(const std::string& endpoint_name, std::uint32_t message, WPARAM wparam,
                    LPARAM lparam);

}  // namespace plat::xwindow
