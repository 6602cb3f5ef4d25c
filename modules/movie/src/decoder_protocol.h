// What the movie decoder program ("kdrm-movie-decoder") and the movie layer say to each other.
//
// The layer starts the program as `kdrm-movie-decoder <width> <height>` with the movie file,
// opened by the layer, as its standard input, and reads its standard output: a series of
// messages, each a MessageHeader followed by `length` bytes. First one kOpened (or one
// kFailed, and the program ends), then one kFrame per picture, the movie looping, until a
// kEnded when the movie gives no more. Both ends run on one machine: native byte order.
// The layer checks every type and length against what it asked and refuses anything else.
#pragma once

#include <cstdint>

namespace movie_protocol {

struct MessageHeader {
    std::uint32_t type;
    std::uint32_t length;  // of what follows
};
static_assert(sizeof(MessageHeader) == 8);

enum MessageType : std::uint32_t {
    kOpened = 1,  // OpenedInfo, then the reader's name (1 .. kMaxReaderName bytes)
    kFailed = 2,  // one std::uint32_t Failure
    kFrame = 3,   // width * height * 4 bytes, BGRA, rows top down
    kEnded = 4,   // nothing: the movie gives no more frames
};

#pragma pack(push, 1)
struct OpenedInfo {
    std::int32_t intervalMs;  // kMinIntervalMs .. kMaxIntervalMs
    std::uint8_t probed;      // 1: the reader was found by probing every reader
};
#pragma pack(pop)
static_assert(sizeof(OpenedInfo) == 5);

enum Failure : std::uint32_t {
    kCannotOpen = 1,
    kNoStreamInformation = 2,
    kNoVideo = 3,
    kNoDecoder = 4,
};

inline constexpr std::uint32_t kMaxReaderName = 64;
inline constexpr std::int32_t kMinIntervalMs = 10;
inline constexpr std::int32_t kMaxIntervalMs = 1000;

}  // namespace movie_protocol
