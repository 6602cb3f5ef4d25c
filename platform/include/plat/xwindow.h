// Windows reachable from other processes: the names of their sockets and the frames that
// travel on them. The message functions (message.h, window.h) use this; it is public for
// tools, tests and the fuzz target of the frame decoder.
//
// Endpoints. Each top-level window listens on an abstract Unix socket (SOCK_SEQPACKET) named
//   "kdrm.w.<uid>.<class hash>.<title hash>.<pid>.<tid>.<hwnd>"
// with the owner's user id, process id and thread id in decimal, the window handle in 8 hex
// digits, and 8 and 16 hex digits of 64-bit FNV-1a hashes of the lower-cased class and title
// (UTF-16 code units, low byte first). Finding a window by title or class is listing the
// listening sockets of the user (/proc/net/unix) and comparing hashes, so nothing needs to
// be registered anywhere and a dead process leaves nothing behind. Two different titles
// with the same 64-bit hash would be taken for the same title.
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
// the listener drops the connection and says so on the debug output.
#pragma once

#include <cstddef>
#include <cstdint>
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
    std::string name;  // without the leading NUL of the abstract namespace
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

// The endpoints of user `uid` that listen now, from /proc/net/unix, sorted by name.
std::vector<Endpoint> ListEndpoints(std::uint32_t uid);

// The endpoint name a window of this process listens on; empty when it has none.
std::string LocalEndpointName(HWND hwnd);

// Posts a message to the window listening on `endpoint_name` (any user's name), with the
// checks PostMessage makes: false with ERROR_ACCESS_DENIED when the listener belongs to
// another user, ERROR_INVALID_WINDOW_HANDLE when nothing listens there.
bool PostToEndpoint(const std::string& endpoint_name, std::uint32_t message, WPARAM wparam,
                    LPARAM lparam);

}  // namespace plat::xwindow
