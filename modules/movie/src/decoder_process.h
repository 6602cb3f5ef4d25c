// One movie decoder program ("kdrm-movie-decoder", decoder_protocol.h) playing one movie for
// the movie layer: started on the movie, its answer awaited, its frames read one at a time
// without blocking, and ended (killed and reaped) with this object. Everything it sends is
// checked; what is refused is logged as debug output. One thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace movie {

class DecoderProcess {
public:
    // Starts `program` on the movie at the host path `movie`, for frames of width × height
    // (each 1 .. kMaxBitmapSide), and waits for its answer. Null on failure, with *why the
    // reason for the layer's call log ("cannot open", "no video", "decoder failed", ...).
    static std::unique_ptr<DecoderProcess> Start(const std::string& program,
                                                 const std::string& movie, std::int32_t width,
                                                 std::int32_t height, std::string* why);
    ~DecoderProcess();
    DecoderProcess(const DecoderProcess&) = delete;
    DecoderProcess& operator=(const DecoderProcess&) = delete;

    const std::string& reader() const { return reader_; }
    bool probed() const { return probed_; }
    std::int32_t intervalMs() const { return intervalMs_; }

    enum class Next {
        kFrame,   // Frame() holds the next picture
        kNotYet,  // not all there yet: ask again at the next tick
        kEnded,   // the movie gives no more frames, or the program failed (logged)
    };
    // Reads at most one frame. Waits for it no longer than `waitMs` (0: only takes what has
    // come).
    Next ReadFrame(std::int32_t waitMs);
    // The last frame read: width * height * 4 bytes, BGRA.
    const std::vector<std::uint8_t>& Frame() const { return frame_; }

private:
    DecoderProcess(pid_t pid, int out, std::size_t frameBytes);
    enum class Io { kDone, kPending, kClosed };
    Io ReadInto(std::uint8_t* dst, std::size_t size, std::size_t* got);
    bool WaitReadable(std::int32_t waitMs);
    bool ReadOpened(std::string* why);
    void Fail(const std::string& what);

    pid_t pid_ = -1;
    int out_ = -1;  // the program's standard output, non-blocking
    std::string reader_;
    bool probed_ = false;
    std::int32_t intervalMs_ = 0;
    std::vector<std::uint8_t> frame_;
    // The message being read, across ticks.
    std::uint8_t header_[8] = {};
    std::size_t headerGot_ = 0;
    std::size_t frameGot_ = 0;
    bool inFrame_ = false;
};

}  // namespace movie
