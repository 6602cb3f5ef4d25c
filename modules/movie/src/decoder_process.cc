/*
 * Starts a decoder program on a movie file that this process opens itself, then reads the
 * program's answer and frames over a non-blocking pipe. Start opens and checks the file and moves
 * every descriptor to 3 or above with close-on-exec. It then spawns the program with the file as
 * standard input and the pipe as standard output, and blocks in ReadOpened for the first answer.
 * ReadFrame then picks up a partly read header or frame from call to call through headerGot_,
 * frameGot_ and inFrame_. Fail and the destructor both close the pipe and kill and reap the child;
 * Fail also sets out_ and pid_ to -1, so later ReadFrame calls return kEnded.
 */
#include "decoder_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "decoder_protocol.h"
#include "plat/clock.h"
#include "plat/cmdline.h"
#include "plat/debug.h"

// The process environment, copied into the child's environment minus one variable.
extern char** environ;

namespace movie {
namespace {

namespace mp = movie_protocol;

// How long the program may take to open the movie and decode its first picture, in real
// time (the program runs in real time whatever clock the layer's timers follow).
constexpr std::int32_t kAnswerWaitMs = 10000;

void Log(const std::string& text) {
    plat::OutputDebugString(("Movie[Error]: " + text + "\n").c_str());
}

// Owns at most one descriptor (-1 for none) and closes it when destroyed, unless release() has
// handed it on.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A close-on-exec copy at 3 or above, so that the child's dup2 onto 0 and 1 never meets it.
int HighFd(int fd) {
    // F_DUPFD_CLOEXEC takes the lowest free number at or above 3. The original is closed even if
    // the copy fails, so the caller only has to check for -1.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return high;
}

// "exit code 3", "signal 9": how a reaped child ended.
std::string Ending(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Null for any code outside the four known ones; ReadOpened treats that as a protocol break.
const char* FailureText(std::uint32_t code) {
    switch (code) {
        case mp::kCannotOpen: return "cannot open";
        case mp::kNoStreamInformation: return "no stream information";
        case mp::kNoVideo: return "no video";
        case mp::kNoDecoder: return "no decoder";
        default: return nullptr;
    }
}

// Only lowercase letters, digits, '_' and ',' are allowed: "mov,mp4" passes, while "Mov" and ""
// are refused.
bool ReaderNameIsPlain(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ',';
    });
}

}  // namespace

std::unique_ptr<DecoderProcess> DecoderProcess::Start(const std::string& program,
                                                      const std::string& movie,
                                                      std::int32_t width, std::int32_t height,
                                                      std::string* why) {
    // The layer opens the movie, so the program needs no name and no access of its own. Only
    // a regular file: a FIFO or a device would hang or feed it without end.
    Fd file(open(movie.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st{};
    // The Fd destructors close whatever is open on each early return below, so a failed start
    // leaves no descriptor behind.
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "cannot open";
        return nullptr;
    }
    Fd movieFd(HighFd(file.release()));
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copies at 0 and 1 survive
    // exec.
    if (movieFd.get() < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
        Log("no descriptor for the movie decoder: " + std::string(std::strerror(errno)));
        *why = "decoder failed";
        return nullptr;
    }
    // Only the read end becomes non-blocking. The child's end stays blocking, so the program waits
    // while the pipe is full.
    Fd readEnd(HighFd(pipeFds[0])), writeEnd(HighFd(pipeFds[1]));
    if (readEnd.get() < 0 || writeEnd.get() < 0 ||
        fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) {
        Log("no pipe for the movie decoder");
        *why = "decoder failed";
        return nullptr;
    }
    // For 640x480 this gives 1,228,800 bytes, so wanted is 2,457,616; the cap makes that
    // 1,048,576. The fcntl result is not checked, so a refused size leaves the default pipe.
    const std::size_t frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // Room for two frames where the system allows it, so that the program keeps one ahead.
    const std::size_t wanted = 2 * (frameBytes + sizeof(mp::MessageHeader));
    fcntl(readEnd.get(), F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(wanted, 1 << 20)));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The sources are 3 or above, so these dup2 steps never overwrite each other. The closefrom
    // action that follows then drops the originals in the child.
    posix_spawn_file_actions_adddup2(&actions, movieFd.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    // The decoder parses untrusted media: it gets the movie, its answer pipe and standard
    // error, nothing a library of this process left open without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Signals as a new program expects them, whatever this process blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    // An empty mask means the child starts with no signal blocked. With SIGPIPE at its default,
    // the child dies if this end of the pipe is closed.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // argv points into these strings, so they must live until posix_spawn returns.
    const std::string w = std::to_string(width), h = std::to_string(height);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(w.c_str()),
                    const_cast<char*>(h.c_str()), nullptr};
    // The environment without the host's own command line, which can carry its sign-in
    // secrets: the decoder has no use for them.
    std::vector<char*> env;
    // The "=" in the prefix keeps variables whose names merely begin with the same text.
    const std::string secretPrefix = std::string(plat::kCommandLineVariable) + "=";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, secretPrefix.c_str(), secretPrefix.size()) != 0) env.push_back(*e);
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno. program is used as a path,
    // with no PATH search.
    const int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        Log("cannot start the movie decoder " + program + ": " + std::strerror(err));
        *why = "cannot start decoder";
        return nullptr;
    }
    // Only the child holds these now: its end shows as the pipe's end.
    movieFd.reset();
    writeEnd.reset();
    std::unique_ptr<DecoderProcess> d(new DecoderProcess(pid, readEnd.release(), frameBytes));
    // On failure d is destroyed. If Fail did not run, as for a known kFailed code, the destructor
    // kills and reaps the child.
    if (!d->ReadOpened(why)) return nullptr;
    return d;
}

DecoderProcess::DecoderProcess(pid_t pid, int out, std::size_t frameBytes)
    : pid_(pid), out_(out), frame_(frameBytes) {}

DecoderProcess::~DecoderProcess() {
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Retried on EINTR, so no zombie is left behind.
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// Resumes at *got and keeps the count on kPending for the next call. Any read error other than
// EAGAIN is treated as the end of the stream.
DecoderProcess::Io DecoderProcess::ReadInto(std::uint8_t* dst, std::size_t size, std::size_t* got) {
    while (*got < size) {
        const ssize_t n = read(out_, dst + *got, size - *got);
        if (n > 0) {
            *got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return Io::kClosed;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Io::kPending;
        } else {
            return Io::kClosed;
        }
    }
    return Io::kDone;
}

bool DecoderProcess::WaitReadable(std::int32_t waitMs) {
    // A wait of zero or less never polls. A timeout or poll error gives false; a hang-up counts as
    // readable, so the next read sees the close.
    if (waitMs <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int n = poll(&p, 1, waitMs);
    return n > 0;
}

// The program ended or broke the protocol: it is ended now, and the reason logged with how
// it ended.
void DecoderProcess::Fail(const std::string& what) {
    close(out_);
    out_ = -1;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    Log("movie decoder: " + what + " (" + Ending(status) + "); the movie stops");
}

bool DecoderProcess::ReadOpened(std::string* why) {
    // One deadline covers the header and the body together, so all reads share kAnswerWaitMs.
    const std::uint64_t start = plat::RealClock()->MonotonicMillis();
    auto waitLeft = [&] {
        const std::uint64_t spent = plat::RealClock()->MonotonicMillis() - start;
        // With 9,400 ms spent, 600 ms are left. At 10,000 or more the result is 0, and
        // WaitReadable then fails at once.
        return static_cast<std::int32_t>(spent >= kAnswerWaitMs ? 0 : kAnswerWaitMs - spent);
    };
    // Reads exactly `size` bytes within the answer's time.
    auto readAll = [&](std::uint8_t* dst, std::size_t size) {
        std::size_t got = 0;
        for (;;) {
            const Io io = ReadInto(dst, size, &got);
            if (io == Io::kDone) return true;
            if (io == Io::kClosed) {
                Fail("ended before its answer");
                return false;
            }
            if (!WaitReadable(waitLeft())) {
                Fail("no answer within " + std::to_string(kAnswerWaitMs) + " ms");
                return false;
            }
        }
    };
    *why = "decoder failed";
    mp::MessageHeader h{};
    if (!readAll(reinterpret_cast<std::uint8_t*>(&h), sizeof h)) return false;
    // A kFailed with any other length falls through to the next check and is refused there.
    if (h.type == mp::kFailed && h.length == sizeof(std::uint32_t)) {
        std::uint32_t code = 0;
        if (!readAll(reinterpret_cast<std::uint8_t*>(&code), sizeof code)) return false;
        if (const char* text = FailureText(code)) {
            *why = text;
            return false;
        }
        Fail("refused: unknown failure " + std::to_string(code));
        return false;
    }
    // The length must exceed 5 (at least one name byte) and be at most 69, the size of body, so
    // readAll never writes past it.
    if (h.type != mp::kOpened || h.length <= sizeof(mp::OpenedInfo) ||
        h.length > sizeof(mp::OpenedInfo) + mp::kMaxReaderName) {
        Fail("refused: answer of type " + std::to_string(h.type) + " and length " +
             std::to_string(h.length));
        return false;
    }
    std::uint8_t body[sizeof(mp::OpenedInfo) + mp::kMaxReaderName];
    if (!readAll(body, h.length)) return false;
    mp::OpenedInfo info{};
    // OpenedInfo is packed and body has no alignment for it, hence the copy.
    std::memcpy(&info, body, sizeof info);
    std::string reader(reinterpret_cast<const char*>(body) + sizeof info, h.length - sizeof info);
    if (info.intervalMs < mp::kMinIntervalMs || info.intervalMs > mp::kMaxIntervalMs ||
        info.probed > 1 || !ReaderNameIsPlain(reader)) {
        Fail("refused: answer with interval " + std::to_string(info.intervalMs) + ", probed " +
             std::to_string(info.probed) + " and a reader name of " +
             std::to_string(reader.size()) + " bytes");
        return false;
    }
    // Members are set only after every check passes.
    intervalMs_ = info.intervalMs;
    probed_ = info.probed == 1;
    reader_ = std::move(reader);
    return true;
}

DecoderProcess::Next DecoderProcess::ReadFrame(std::int32_t waitMs) {
    if (out_ < 0) return Next::kEnded;
    // The waitMs budget is counted from the start of this call, across any header and frame reads
    // in it.
    const std::uint64_t start = plat::RealClock()->MonotonicMillis();
    for (;;) {
        Io io;
        if (!inFrame_) {
            io = ReadInto(header_, sizeof header_, &headerGot_);
            if (io == Io::kDone) {
                mp::MessageHeader h{};
                std::memcpy(&h, header_, sizeof h);
                // Reset before the checks, so the next message starts at byte 0.
                headerGot_ = 0;
                if (h.type == mp::kEnded && h.length == 0) {
                    Fail("the movie gives no more frames");
                    return Next::kEnded;
                }
                // A frame must be exactly width*height*4 bytes, the size that frame_ was built
                // with.
                if (h.type != mp::kFrame || h.length != frame_.size()) {
                    Fail("refused: message of type " + std::to_string(h.type) + " and length " +
                         std::to_string(h.length) + " where a frame of " +
                         std::to_string(frame_.size()) + " bytes was due");
                    return Next::kEnded;
                }
                inFrame_ = true;
                frameGot_ = 0;
                // The frame body is read right away in the same call.
                continue;
            }
        } else {
            io = ReadInto(frame_.data(), frame_.size(), &frameGot_);
            if (io == Io::kDone) {
                // Between calls frame_ may hold a mix of two frames; it is whole only when kFrame
                // is returned.
                inFrame_ = false;
                return Next::kFrame;
            }
        }
        if (io == Io::kClosed) {
            Fail("ended in the middle of the movie");
            return Next::kEnded;
        }
        const std::uint64_t spent = plat::RealClock()->MonotonicMillis() - start;
        // With waitMs 0 this returns kNotYet without polling. With waitMs 40 and 15 ms spent, it
        // polls for up to 25 ms and loops.
        if (spent >= static_cast<std::uint64_t>(std::max(waitMs, 0)) ||
            !WaitReadable(static_cast<std::int32_t>(waitMs - static_cast<std::int32_t>(spent)))) {
            return Next::kNotYet;
        }
    }
}

}  // namespace movie
