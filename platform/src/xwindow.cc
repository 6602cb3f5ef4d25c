// Windows reachable from other processes: endpoint names, frames, the listening side (in the
// owner thread's wait set) and the sending side.
#include "plat/xwindow.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "loop_internal.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/ids.h"
#include "plat/runtime_dir.h"
#include "plat/text.h"
#include "runtime_dir_internal.h"

namespace plat {

namespace xwindow {

namespace {

// The first four bytes of every frame. DecodeFrame refuses any packet that does not start with
// them.
constexpr char kMagic[4] = {'K', 'D', 'W', 'F'};
// Every window's socket name starts with this. ParseEndpointName refuses other names, so
// ListEndpoints passes over unrelated files in the runtime directory.
constexpr char kPrefix[] = "kdrm.w.";

// Appends the low `bytes` bytes of value, least significant first, so the wire order does not
// depend on the host. For example, 0x0102 with bytes 2 appends 0x02 and then 0x01. Any higher
// bytes are dropped.
void Put(std::string* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The inverse of Put: it reads `bytes` little-endian bytes at p. The caller must have checked that
// they lie inside the buffer.
std::uint64_t Get(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

// 64-bit FNV-1a with the standard offset basis and prime. Each UTF-16 unit is fed as two bytes,
// low byte first, so the same text hashes the same on every host.
std::uint64_t Fnv(std::u16string_view lowered) {
    std::uint64_t h = 1469598103934665603ull;
    for (char16_t c : lowered) {
        h = (h ^ (c & 0xFFu)) * 1099511628211ull;
        h = (h ^ (c >> 8)) * 1099511628211ull;
    }
    return h;
}

// Accepts only digits of `base`, with lower-case letters for hex and no sign or prefix. A nonzero
// exact_digits forces the length. The overflow test runs before each step: v > (max - d) / base
// means v * base + d would exceed max. For example, "256" with max 255 stops at the digit 6,
// because v is 25 and (255 - 6) / 10 is 24. *out is written only on success.
bool ParseNumber(std::string_view s, int base, std::size_t exact_digits, std::uint64_t max,
                 std::uint64_t* out) {
    if (s.empty() || s.size() > 20 || (exact_digits && s.size() != exact_digits)) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            return false;
        }
        if (d >= base ||
            v > (max - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
            return false;
        }
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    *out = v;
    return true;
}

}  // namespace

// The fixed part is 52 bytes: magic at offset 0, version at 4, type at 6, hwnd at 8, message at
// 12, wparam at 16, lparam at 24, sequence at 32, data_tag at 40 and the data length at 48. The
// data comes right after it. DecodeFrame reads the same offsets.
std::string EncodeFrame(const Frame& frame) {
    std::string out(kMagic, sizeof kMagic);
    Put(&out, kFrameVersion, 2);
    Put(&out, static_cast<std::uint16_t>(frame.type), 2);
    Put(&out, frame.hwnd, 4);
    Put(&out, frame.message, 4);
    Put(&out, frame.wparam, 8);
    Put(&out, static_cast<std::uint64_t>(frame.lparam), 8);
    Put(&out, frame.sequence, 8);
    Put(&out, frame.data_tag, 8);
    Put(&out, frame.data.size(), 4);
    out += frame.data;
    return out;
}

// Validates the whole packet before it writes anything, so *frame is untouched when the result is
// false.
bool DecodeFrame(const void* bytes, std::size_t size, Frame* frame) {
    if (!bytes || !frame || size < kFrameHeaderSize) return false;
    const auto* p = static_cast<const unsigned char*>(bytes);
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || Get(p + 4, 2) != kFrameVersion) return false;
    std::uint64_t type = Get(p + 6, 2);
    if (type < 1 || type > 3) return false;
    std::uint64_t length = Get(p + 48, 4);
    // The declared length must match the packet exactly, which works because SOCK_SEQPACKET keeps
    // each frame as one record. The subtraction cannot wrap, because size was checked against
    // kFrameHeaderSize above.
    if (length != size - kFrameHeaderSize || length > kMaxCopyDataBytes) return false;
    std::uint32_t message = static_cast<std::uint32_t>(Get(p + 12, 4));
    auto frame_type = static_cast<FrameType>(type);
    // Only a send of WM_COPYDATA may carry data. Every other frame must have length 0.
    if (length > 0 && (frame_type != FrameType::kSend || message != WM_COPYDATA)) return false;
    frame->type = frame_type;
    frame->hwnd = static_cast<std::uint32_t>(Get(p + 8, 4));
    frame->message = message;
    frame->wparam = Get(p + 16, 8);
    frame->lparam = static_cast<std::int64_t>(Get(p + 24, 8));
    frame->sequence = Get(p + 32, 8);
    frame->data_tag = Get(p + 40, 8);
    frame->data.assign(reinterpret_cast<const char*>(p + kFrameHeaderSize), length);
    return true;
}

// The class name is lower-cased before hashing, so lookups ignore case. The 64-bit hash is folded
// to 32 bits by XOR-ing its two halves.
std::uint32_t ClassHash(std::u16string_view class_name) {
    std::uint64_t h = Fnv(ToLower(class_name));
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::uint64_t TitleHash(std::u16string_view title) {
    return Fnv(ToLower(title));
}

// The name is uid . 8-hex class hash . 16-hex title hash . pid . tid . 8-hex hwnd, after the
// prefix. For example, uid 1000, pid 42, tid 43 and hwnd 0x10 give "kdrm.w.1000.<8 hex>.<16
// hex>.42.43.00000010". The longest possible name is 74 characters, which fits both buf and
// ParseEndpointName's limit of 100. Because the hashes are part of the name, a lister can filter
// by class and title without connecting.
std::string EndpointName(std::uint32_t uid, std::u16string_view class_name,
                         std::u16string_view title, std::uint32_t pid, std::uint32_t tid,
                         HWND hwnd) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s%u.%08x.%016llx.%u.%u.%08x", kPrefix, uid,
                  ClassHash(class_name), static_cast<unsigned long long>(TitleHash(title)), pid,
                  tid, hwnd);
    return buf;
}

// The exact inverse of EndpointName. *endpoint is written only when all six fields parse. The hex
// fields must have their full width in lower case.
bool ParseEndpointName(std::string_view name, Endpoint* endpoint) {
    std::string_view prefix = kPrefix;
    if (name.size() > 100 || name.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = name.substr(prefix.size());
    std::string_view parts[6];
    for (int i = 0; i < 6; ++i) {
        std::size_t dot = rest.find('.');
        // Each of the first five fields must be followed by a dot and the sixth must not be. So
        // four dots or seven fields both fail.
        if ((i < 5) != (dot != std::string_view::npos)) return false;
        parts[i] = rest.substr(0, dot);
        rest = i < 5 ? rest.substr(dot + 1) : std::string_view();
    }
    std::uint64_t uid, ch, th, pid, tid, hwnd;
    if (!ParseNumber(parts[0], 10, 0, UINT32_MAX, &uid) ||
        !ParseNumber(parts[1], 16, 8, UINT32_MAX, &ch) ||
        !ParseNumber(parts[2], 16, 16, UINT64_MAX, &th) ||
        !ParseNumber(parts[3], 10, 0, UINT32_MAX, &pid) ||
        !ParseNumber(parts[4], 10, 0, UINT32_MAX, &tid) ||
        !ParseNumber(parts[5], 16, 8, UINT32_MAX, &hwnd)) {
        return false;
    }
    Endpoint ep;
    ep.name = std::string(name);
    ep.uid = static_cast<std::uint32_t>(uid);
    ep.class_hash = static_cast<std::uint32_t>(ch);
    ep.title_hash = th;
    ep.pid = static_cast<std::uint32_t>(pid);
    ep.tid = static_cast<std::uint32_t>(tid);
    ep.hwnd = static_cast<HWND>(hwnd);
    *endpoint = std::move(ep);
    return true;
}

// Reads every name in the runtime directory first and closes the listing, then looks at each name.
// Names owned by another uid in their endpoint name are skipped. Only names that pass the filter
// and answer a probe are returned, sorted by name.
std::vector<Endpoint> ListEndpoints(const std::function<bool(const Endpoint&)>& filter) {
    std::vector<Endpoint> out;
    auto dir = detail::OpenRuntimeDir();
    if (!dir) return out;
    // A fresh descriptor is opened on the directory, because fdopendir takes over the descriptor
    // it is given and closedir closes it. dir->fd stays owned by the RuntimeDir.
    int fd = ::openat(dir->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) ::close(fd);
        return out;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    // The first look of this process at the folder sweeps every stale socket; later looks
    // connect only to the windows asked for.
    static std::mutex* mutex = new std::mutex;
    // Keyed by device and inode, so each distinct runtime directory is swept once per process,
    // even when it is reached through different paths. These objects are never destroyed.
    static auto* swept = new std::set<std::pair<dev_t, ino_t>>;
    bool sweep = false;
    {
        std::lock_guard<std::mutex> lock(*mutex);
        // insert(...).second is true only for the first lookup of this directory.
        sweep = swept->insert({dir->dev, dir->ino}).second;
    }
    for (const std::string& name : names) {
        // Bind-time names of processes that no longer exist are removed on every listing, not just
        // during the sweep.
        if (detail::LeftOverTemporary(name)) {
            ::unlinkat(dir->fd, name.c_str(), 0);
            continue;
        }
        Endpoint ep;
        if (!ParseEndpointName(name, &ep) || ep.uid != dir->uid) continue;
        bool wanted = !filter || filter(ep);
        if (!wanted && !sweep) continue;
        // During a sweep, unwanted names are probed too, only so that ProbeEndpoint removes the
        // stale ones. Only wanted names that are alive are returned.
        if (detail::ProbeEndpoint(*dir, name) == detail::Probe::kAlive && wanted) {
            out.push_back(ep);
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Endpoint& a, const Endpoint& b) { return a.name < b.name; });
    return out;
}

// Returns an empty string when the name is not a valid endpoint name or when there is no private
// runtime directory.
std::string EndpointPath(const std::string& name) {
    Endpoint ep;
    if (!ParseEndpointName(name, &ep)) return std::string();
    std::string dir = PrivateRuntimeDirectory();
    return dir.empty() ? dir : dir + "/" + name;
}

}  // namespace xwindow

namespace detail {

namespace {

using xwindow::DecodeFrame;
using xwindow::EncodeFrame;
using xwindow::Frame;
using xwindow::FrameType;

constexpr int kMaxOutstanding = 1024;  // posts of one connection in the queue before it waits
constexpr int kBlockingBoundMs = 5000;  // a connect or send blocked by a full peer

// Sends one line to the debug output, adding a newline.
void Say(const std::string& text) {
    OutputDebugString(AsciiToUtf16(text + "\n"));
}

// BindListening binds sockets first as "kdrm.t.<pid>.<counter>". LeftOverTemporary reads the pid
// back from that form.
constexpr char kTemporaryPrefix[] = "kdrm.t.";

// Removes the socket file `name` of `dir` when it is still the file `before` describes.
void RemoveIfSame(const RuntimeDir& dir, const std::string& name, const struct stat& before) {
    // The device and inode must still match. So a socket that another listener has since renamed
    // to the same name is left alone.
    struct stat now;
    if (::fstatat(dir.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == before.st_dev && now.st_ino == before.st_ino) {
        ::unlinkat(dir.fd, name.c_str(), 0);
    }
}

}  // namespace

// True only for a bind-time name whose pid is positive, at most INT32_MAX, and reported by
// kill(pid, 0) as ESRCH (no such process). EPERM means the process exists under another user, so
// the file is kept. A pid that has been reused also keeps the file until that process goes as
// well.
bool LeftOverTemporary(const std::string& name) {
    std::string_view prefix = kTemporaryPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    std::uint64_t pid = 0;
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos ||
        !xwindow::ParseNumber(rest.substr(0, dot), 10, 0, INT32_MAX, &pid) || pid == 0) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Returns kGone when the file is missing, is not a socket, belongs to another uid, or yields no
// socket address. It returns kAlive when a connect succeeds or is only delayed. It returns kStale
// only when the connect is refused, and in that case it removes the file if it is still the same
// one.
Probe ProbeEndpoint(const RuntimeDir& dir, const std::string& name) {
    struct stat before;
    if (::fstatat(dir.fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(before.st_mode) || before.st_uid != dir.uid) {
        return Probe::kGone;
    }
    sockaddr_un addr;
    socklen_t len;
    if (!RuntimeSocketAddress(dir, name, &addr, &len)) return Probe::kGone;
    // The socket is non-blocking, so a listener with a full backlog answers EAGAIN right away
    // instead of blocking the caller.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Probe::kAlive;  // cannot tell: assume it lives
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    } while (rc != 0 && errno == EINTR);
    // errno is saved before close, which may change it.
    int err = rc == 0 ? 0 : errno;
    ::close(fd);
    if (err == 0 || err == EAGAIN || err == EINPROGRESS) return Probe::kAlive;
    if (err == ECONNREFUSED) {
        // Nobody listens: its process died without closing it.
        RemoveIfSame(dir, name, before);
        return Probe::kStale;
    }
    return Probe::kGone;
}

namespace {

// Taken under the queue's mutex, because the posted list is guarded by it. The posted list is
// shared with whoever posts to this thread.
bool QueueFull(ThreadQueue& queue) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.posted.size() >= kMaxPostedMessages;
}

}  // namespace

// One accepted connection from a sender thread of another process.
class Connection : public LoopSource, public std::enable_shared_from_this<Connection> {
public:
    // Takes ownership of fd and closes it in the destructor unless Close already has.
    Connection(HWND hwnd, int fd, std::uint32_t peer_pid)
        : hwnd_(hwnd), fd_(fd), peer_pid_(peer_pid) {}
    ~Connection() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // Must be set to the key from AddSource. Close, Hold and Resume address the loop with it.
    void set_key(std::uint64_t key) { key_ = key; }
    bool open() const { return fd_ >= 0; }

    void OnReady(ThreadQueue& queue, std::uint32_t) override { Read(queue); }

    // Can be called more than once. The source is removed from the loop before the descriptor is
    // closed, so the loop never watches a closed number or one that has been reused.
    void Close(ThreadQueue& queue) {
        if (fd_ < 0) return;
        queue.RemoveSource(key_);
        ::close(fd_);
        fd_ = -1;
    }

    // Reached through ConnectionMessageTaken when one of this connection's posts leaves the queue.
    // It balances the increment after EnqueuePost in Read.
    void Taken() { --outstanding_; }

    // Reached through ResumeHeldConnections. The loop then calls Read again, which checks the
    // limits anew and may hold the connection again.
    void Resume(ThreadQueue& queue) {
        if (!held_ || fd_ < 0) return;
        held_ = false;
        queue.ResumeSource(key_);
    }

private:
    // Stops the loop from waking for this socket, so the sender's writes back up and block on its
    // side. held_ keeps the weak pointer from being listed twice. A weak pointer is used so that
    // the list does not keep a closed connection alive.
    void Hold(ThreadQueue& queue) {
        if (held_) return;
        held_ = true;
        queue.PauseSource(key_);
        queue.held_connections.push_back(weak_from_this());
    }

    // Logs the reason and closes. The sender then sees its connection end.
    void Refuse(ThreadQueue& queue, const char* why) {
        Say(std::string("window messages: dropped the connection of process ") +
            std::to_string(peer_pid_) + ": " + why);
        Close(queue);
    }

    // Reads what the sender wrote, keeping one sender's posts and sends in order.
    void Read(ThreadQueue& queue) {
        // One byte larger than the biggest valid frame, and shared by all connections of this
        // thread. With MSG_TRUNC, recv reports a packet's real length: a longer packet fails the n
        // > buf.size() test, and one of exactly buf.size() bytes fails DecodeFrame's data limit.
        static thread_local std::vector<char> buf(xwindow::kFrameHeaderSize + kMaxCopyDataBytes +
                                                  1);
        auto self = shared_from_this();  // the window procedure may close us
        // At most 64 frames are handled per call, so one busy sender cannot keep the thread here.
        for (int round = 0; round < 64 && fd_ >= 0; ++round) {
            // Backpressure: when this sender has kMaxOutstanding posts that nobody has retrieved,
            // or the thread's posted queue is full, reading pauses until a retrieval resumes it.
            if (outstanding_ >= kMaxOutstanding || QueueFull(queue)) {
                Hold(queue);
                return;
            }
            // Peeks at the first 8 bytes, where bytes 6 and 7 are the type field in little-endian
            // order. While earlier posts are pending, a send is held so it cannot overtake them.
            // The check is skipped while this thread waits in RemoteSend (send_wait_depth above
            // zero).
            if (outstanding_ > 0 && queue.send_wait_depth == 0) {
                // A send waits until this sender's earlier posts have been retrieved.
                unsigned char head[8];
                ssize_t n = ::recv(fd_, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
                if (n <= 0) {
                    Close(queue);
                    return;
                }
                // A peek shorter than 8 bytes falls through to the full read, where DecodeFrame
                // refuses it.
                if (n == 8 && head[6] == static_cast<unsigned char>(FrameType::kSend) &&
                    head[7] == 0) {
                    Hold(queue);
                    return;
                }
            }
            ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            // A return of 0 means the peer shut down. Any other error also ends the connection.
            if (n <= 0) {
                Close(queue);  // the sender went away
                return;
            }
            Frame f;
            if (static_cast<std::size_t>(n) > buf.size() ||
                !DecodeFrame(buf.data(), static_cast<std::size_t>(n), &f)) {
                Refuse(queue, "malformed frame");
                return;
            }
            // Replies only travel the other way. A posted WM_COPYDATA could carry no data, because
            // DecodeFrame allows data only on sends.
            if (f.hwnd != hwnd_ || f.type == FrameType::kReply ||
                (f.type == FrameType::kPost && f.message == WM_COPYDATA)) {
                Refuse(queue, "frame not meant for this window");
                return;
            }
            if (f.message != WM_COPYDATA && MessageCarriesPointer(f.message)) {
                // An address in the sender's memory means nothing here, and one that happens
                // to be valid here would let the sender read or write our memory.
                char number[16];
                std::snprintf(number, sizeof number, "0x%04X", f.message);
                Say(std::string("window messages: refused message ") + number +
                    " from process " + std::to_string(peer_pid_) +
                    ": its parameters are pointers, which do not cross processes");
                // A refused send still gets a reply of 0, so the sender is not left waiting. If
                // that reply fails, the connection is already closed.
                if (f.type == FrameType::kSend && !Reply(queue, f, 0)) return;
                continue;
            }
            // self travels with the message, so the connection stays alive until the post is
            // retrieved and Taken can be called on it.
            if (f.type == FrameType::kPost) {
                MSG m{hwnd_,
                      f.message,
                      static_cast<WPARAM>(f.wparam),
                      static_cast<LPARAM>(f.lparam),
                      GetTickCount(),
                      0};
                if (!EnqueuePost(queue, m, self)) {
                    Refuse(queue, "queue closed");
                    return;
                }
                ++outstanding_;
                continue;
            }
            // cds points into f.data, so the pointer is valid only during the CallLocalWindow call
            // below. Other sent messages pass lparam through as a plain number.
            COPYDATASTRUCT cds{static_cast<std::uintptr_t>(f.data_tag),
                               static_cast<std::uint32_t>(f.data.size()), f.data.data()};
            LPARAM lparam = f.message == WM_COPYDATA ? reinterpret_cast<LPARAM>(&cds)
                                                     : static_cast<LPARAM>(f.lparam);
            LRESULT result =
                CallLocalWindow(hwnd_, f.message, static_cast<WPARAM>(f.wparam), lparam, true);
            // The window procedure may have closed this connection, for example through
            // Listener::Stop. self keeps the object itself alive.
            if (fd_ < 0) return;
            if (!Reply(queue, f, result)) return;
        }
    }

    // Answers a send; false (the connection closed) when the sender does not take it.
    bool Reply(ThreadQueue& queue, const Frame& sent, LRESULT result) {
        // The result travels in lparam and the sequence is echoed back, so RemoteSend can match
        // the reply to its request. A sender whose buffer is full is dropped, rather than blocking
        // this thread.
        Frame reply;
        reply.type = FrameType::kReply;
        reply.hwnd = hwnd_;
        reply.message = sent.message;
        reply.lparam = result;
        reply.sequence = sent.sequence;
        std::string packet = EncodeFrame(reply);
        if (::send(fd_, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
            Close(queue);
            return false;
        }
        return true;
    }

    // The local window that every frame on this connection must address.
    HWND hwnd_;
    // -1 once closed.
    int fd_;
    // Used only in log lines.
    std::uint32_t peer_pid_;
    std::uint64_t key_ = 0;
    // Posts from this connection that are enqueued but not yet retrieved.
    int outstanding_ = 0;
    // True while the loop source is paused and listed in held_connections.
    bool held_ = false;
};

// The listening socket of one window.
class Listener : public LoopSource {
public:
    // Takes ownership of the listening descriptor.
    Listener(HWND hwnd, int fd) : hwnd_(hwnd), fd_(fd) {}
    ~Listener() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void set_key(std::uint64_t key) { key_ = key; }

    // Accepts until accept4 fails. EINTR and ECONNABORTED retry, while EAGAIN and every other
    // error end the round. A shortage of descriptors is logged.
    void OnReady(ThreadQueue& queue, std::uint32_t) override {
        for (;;) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE) {
                    Say("window messages: no descriptor left to accept a connection");
                }
                return;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            // Only peers running under this process's effective uid are accepted. Others are
            // logged and closed at once.
            if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
                cred.uid != ::geteuid()) {
                Say("window messages: refused a connection from user " + std::to_string(cred.uid) +
                    " (process " + std::to_string(cred.pid) + ")");
                ::close(c);
                continue;
            }
            auto conn =
                std::make_shared<Connection>(hwnd_, c, static_cast<std::uint32_t>(cred.pid));
            std::uint64_t key = queue.AddSource(c, EPOLLIN, conn);
            if (key == 0) continue;  // the connection closes with its last reference
            conn->set_key(key);
            // Closed connections are pruned whenever a new one arrives, so the list does not grow
            // with every sender that has gone away.
            connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                              [](const auto& x) { return !x->open(); }),
                               connections_.end());
            connections_.push_back(std::move(conn));
        }
    }

    // The socket file it listens on, removed when it stops.
    void set_file(std::shared_ptr<const RuntimeDir> dir, std::string name, const struct stat& sb) {
        dir_ = std::move(dir);
        name_ = std::move(name);
        file_ = sb;
        // The pid is recorded so that a forked child never removes its parent's file in Stop.
        pid_ = ::getpid();
    }

    // The order is: stop watching the socket, close every connection, close the socket, and then
    // remove the file. dir_ is cleared so the file is removed at most once.
    void Stop(ThreadQueue& queue) {
        queue.RemoveSource(key_);
        for (auto& c : connections_) c->Close(queue);
        connections_.clear();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // Never the file of the process we were forked from.
        if (dir_ && pid_ == ::getpid()) RemoveIfSame(*dir_, name_, file_);
        dir_.reset();
    }

private:
    HWND hwnd_;
    int fd_;
    std::uint64_t key_ = 0;
    std::vector<std::shared_ptr<Connection>> connections_;
    // Null until set_file is called; while it stays null, Stop removes no file.
    std::shared_ptr<const RuntimeDir> dir_;
    std::string name_;
    // Identity of the bound socket file, taken before the rename. rename keeps the inode, so this
    // still matches afterwards.
    struct stat file_ {};
    pid_t pid_ = 0;
};

namespace {

// Binds `fd` at `name` in `dir` and listens there. The socket is bound under a temporary
// name and renamed once it listens, so that nobody finds it refusing connections (and
// removes it as stale) in between. False with the last error set.
bool BindListening(int fd, const RuntimeDir& dir, const std::string& name, struct stat* file) {
    // Atomic, so temporary names stay unique across the threads of one process.
    static std::atomic<std::uint32_t> counter{0};
    const std::string temp = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "." +
                             std::to_string(counter.fetch_add(1));
    sockaddr_un addr;
    socklen_t len;
    if (!RuntimeSocketAddress(dir, temp, &addr, &len)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    ::unlinkat(dir.fd, temp.c_str(), 0);  // left by an earlier process of the same id
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // The rename replaces any file already at name in one step. Because it runs after listen, the
    // final name never points at a socket that is not listening.
    bool ok = ::fstatat(dir.fd, temp.c_str(), file, AT_SYMLINK_NOFOLLOW) == 0 &&
              ::listen(fd, SOMAXCONN) == 0 &&
              ::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) == 0;
    if (!ok) {
        // errno is captured before unlinkat, which may change it.
        SetLastErrorFromErrno(errno);
        ::unlinkat(dir.fd, temp.c_str(), 0);
    }
    return ok;
}

}  // namespace

// The name is built under the table mutex, because it reads the window's class name and title. On
// failure the descriptor is closed without losing the last error. On success the window owns the
// listener, and its endpoint is set under the same mutex.
bool StartListening(WindowRecord& window, ThreadQueue& queue) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(WindowTableMutex());
        name = xwindow::EndpointName(::geteuid(), window.class_name, window.title,
                                     GetCurrentProcessId(), window.tid, window.hwnd);
    }
    auto dir = OpenRuntimeDir();
    if (!dir) return false;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return false;
    }
    struct stat file;
    if (!BindListening(fd, *dir, name, &file)) {
        PreserveLastError keep;
        ::close(fd);
        return false;
    }
    auto listener = std::make_shared<Listener>(window.hwnd, fd);
    listener->set_file(dir, name, file);
    std::uint64_t key = queue.AddSource(fd, EPOLLIN, listener);
    // Stop here closes the socket and removes the file that was just created.
    if (key == 0) {
        listener->Stop(queue);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return false;
    }
    listener->set_key(key);
    window.listener = std::move(listener);
    std::lock_guard<std::mutex> lock(WindowTableMutex());
    window.endpoint = name;
    return true;
}

// Harmless on a window that never listened: only the endpoint is cleared.
void StopListening(WindowRecord& window, ThreadQueue& queue) {
    if (window.listener) {
        window.listener->Stop(queue);
        window.listener.reset();
    }
    std::lock_guard<std::mutex> lock(WindowTableMutex());
    window.endpoint.clear();
}

// Called once for each post of that connection that is retrieved, which lets a held connection
// read again.
void ConnectionMessageTaken(ThreadQueue&, Connection& connection) {
    connection.Taken();
}

void ResumeHeldConnections(ThreadQueue& queue) {
    if (queue.held_connections.empty()) return;
    // The list is moved out first, because Resume can lead to Read calling Hold, which appends to
    // queue.held_connections during this loop. clear() leaves the moved-from vector in a known
    // empty state.
    auto held = std::move(queue.held_connections);
    queue.held_connections.clear();
    for (auto& weak : held) {
        if (auto c = weak.lock()) c->Resume(queue);
    }
}

// ---------------------------------------------------------------------------------------
// The sending side.

namespace {

// Limits how long a blocking connect or send of `fd` may take, in real time (a post's bound
// when `left_ms` is -1).
void LimitBlocking(int fd, int left_ms) {
    // -1 gives 5000 ms. Any other value is clamped to 1 to 5000 ms: 0 becomes 1, and 12000 becomes
    // 5000. Then 1500 ms becomes {1 s, 500000 µs}.
    int ms = left_ms < 0 ? kBlockingBoundMs : std::min(std::max(left_ms, 1), kBlockingBoundMs);
    timeval tv{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects to a window's socket and checks that it belongs to this user.
int Connect(const std::string& name, int left_ms, ErrorCode* error) {
    // The socket is blocking, so connect and send wait up to the SO_SNDTIMEO bound set just below.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = ERROR_NO_SYSTEM_RESOURCES;
        return -1;
    }
    LimitBlocking(fd, left_ms);
    auto dir = OpenRuntimeDir();
    sockaddr_un addr;
    socklen_t len;
    struct stat before;
    if (!dir || !RuntimeSocketAddress(*dir, name, &addr, &len) ||
        ::fstatat(dir->fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(before.st_mode)) {
        *error = dir ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED;
        ::close(fd);
        return -1;
    }
    // EISCONN after an interrupted connect means the connection did complete. A full backlog or a
    // timeout maps to ERROR_NOT_ENOUGH_QUOTA, and a refusal also removes the stale file.
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        if (errno == EINTR) continue;
        if (errno == EISCONN) break;
        if (errno == ECONNREFUSED) RemoveIfSame(*dir, name, before);  // stale
        *error = errno == EAGAIN || errno == ETIMEDOUT ? ERROR_NOT_ENOUGH_QUOTA
                                                       : ERROR_INVALID_WINDOW_HANDLE;
        ::close(fd);
        return -1;
    }
    ucred cred{};
    socklen_t clen = sizeof cred;
    // Same rule as the listener: the window's process must run under this effective uid.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

// Sends the packet as one record. EAGAIN after the SO_SNDTIMEO bound maps to
// ERROR_NOT_ENOUGH_QUOTA, and a record that is too large maps to ERROR_INVALID_PARAMETER. Every
// other error maps to ERROR_INVALID_WINDOW_HANDLE, which Transmit reads as a broken connection.
bool SendPacket(int fd, const std::string& packet, ErrorCode* error) {
    for (;;) {
        if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) >= 0) return true;
        if (errno == EINTR) continue;
        *error = errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_NOT_ENOUGH_QUOTA
                 : errno == EMSGSIZE                     ? ERROR_INVALID_PARAMETER
                                                         : ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
}

// Does nothing when this thread has no connection to name.
void DropConnection(ThreadQueue& queue, const std::string& name) {
    auto it = queue.client_connections.find(name);
    if (it == queue.client_connections.end()) return;
    ::close(it->second);
    queue.client_connections.erase(it);
}

// Sends a packet on the calling thread's connection to `name` (made when missing; made again
// once when the old one turns out broken), blocking at most `left_ms` (-1: a post's bound)
// while the other side's buffer is full. False with *error.
bool Transmit(ThreadQueue& queue, const std::string& name, const std::string& packet, int left_ms,
              ErrorCode* error) {
    // Connections are cached per endpoint name in the thread's queue. Only
    // ERROR_INVALID_WINDOW_HANDLE earns a second attempt on a freshly made connection, and a
    // second failure also drops that one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = queue.client_connections.find(name);
        int fd;
        if (it != queue.client_connections.end()) {
            fd = it->second;
            LimitBlocking(fd, left_ms);
        } else {
            fd = Connect(name, left_ms, error);
            if (fd < 0) return false;
            queue.client_connections[name] = fd;
        }
        if (SendPacket(fd, packet, error)) return true;
        if (*error != ERROR_INVALID_WINDOW_HANDLE) return false;
        DropConnection(queue, name);
    }
    return false;
}

// Addresses the frame to remote_hwnd. Sequence and data keep their defaults.
Frame MakeFrame(const WindowRecord& window, FrameType type, std::uint32_t message, WPARAM wparam,
                LPARAM lparam) {
    Frame f;
    f.type = type;
    f.hwnd = window.remote_hwnd;
    f.message = message;
    f.wparam = wparam;
    f.lparam = lparam;
    return f;
}

}  // namespace

// Returns false without setting an error when the thread has no queue. The send is bounded by the
// 5000 ms post limit.
bool RemotePost(const WindowRecord& window, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
    auto queue = CurrentQueue();
    if (!queue) return false;
    ErrorCode error = ERROR_SUCCESS;
    if (!Transmit(*queue, window.endpoint,
                  EncodeFrame(MakeFrame(window, FrameType::kPost, message, wparam, lparam)), -1,
                  &error)) {
        SetLastError(error);
        return false;
    }
    return true;
}

// After the frame is sent, this waits for the reply with the same sequence. Each round it checks
// replies that a nested send has already stored, then serves incoming sends and the thread's own
// loop. Replies meant for other sends are either dropped, when abandoned, or kept as stray
// replies.
bool RemoteSend(const WindowRecord& window, std::uint32_t message, WPARAM wparam, LPARAM lparam,
                const SendDeadline& deadline, LRESULT* result) {
    *result = 0;
    auto queue = CurrentQueue();
    if (!queue) return false;
    if (message != WM_COPYDATA && MessageCarriesPointer(message)) {
        SetLastError(ERROR_NOT_SUPPORTED);  // the receiver would refuse it
        return false;
    }
    Frame f = MakeFrame(window, FrameType::kSend, message, wparam, lparam);
    if (message == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // A COPYDATASTRUCT is required. Its size must be within kMaxCopyDataBytes, and it needs
        // data whenever the size is nonzero.
        if (!cds || cds->cbData > kMaxCopyDataBytes || (cds->cbData && !cds->lpData)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // The payload is copied into the frame. lparam is zeroed, because the sender's pointer
        // means nothing to the receiver.
        f.lparam = 0;
        f.data_tag = cds->dwData;
        f.data.assign(static_cast<const char*>(cds->lpData), cds->cbData);
    }
    // Sequences count up per thread queue and start at 1.
    f.sequence = ++queue->next_sequence;
    ErrorCode error = ERROR_SUCCESS;
    // A Left() of 0 means no time remains, so nothing is sent.
    int left = deadline.Left();
    if (left == 0 ||
        !Transmit(*queue, window.endpoint, EncodeFrame(f), std::max(left, 1), &error)) {
        // A full buffer that did not drain in time is the peer not answering in time.
        SetLastError(left == 0 || error == ERROR_NOT_ENOUGH_QUOTA ? ERROR_TIMEOUT : error);
        return false;
    }
    // While this count is above zero, Connection::Read on this thread lets sends through even when
    // posts are pending. Every exit from the loop below is a break, so the decrement always runs.
    ++queue->send_wait_depth;
    error = ERROR_SUCCESS;
    // Replies carry no data, so 16 spare bytes are enough. Anything longer fails the length check
    // and is ignored.
    std::vector<char> buf(xwindow::kFrameHeaderSize + 16);
    for (;;) {
        auto stray = queue->stray_replies.find(f.sequence);
        if (stray != queue->stray_replies.end()) {
            *result = stray->second;
            queue->stray_replies.erase(stray);
            break;
        }
        auto conn = queue->client_connections.find(window.endpoint);
        if (conn == queue->client_connections.end()) {
            error = ERROR_INVALID_WINDOW_HANDLE;  // a nested send found it broken
            break;
        }
        int fd = conn->second;
        ProcessIncomingSends(*queue);
        left = deadline.Left();
        if (left == 0) {
            // Its answer may still come; the oldest such marks go first (a peer that never
            // answers leaves them for ever).
            if (queue->abandoned_sends.size() >= 1024) {
                queue->abandoned_sends.erase(queue->abandoned_sends.begin());
            }
            queue->abandoned_sends.insert(f.sequence);
            error = ERROR_TIMEOUT;
            break;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {queue->epoll_fd(), POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, simply starts the next round.
        if (::poll(p, 2, left) < 0) continue;
        if (p[0].revents) {
            ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) {
                DropConnection(*queue, window.endpoint);
                error = ERROR_INVALID_WINDOW_HANDLE;
                break;
            }
            Frame reply;
            if (static_cast<std::size_t>(n) <= buf.size() &&
                DecodeFrame(buf.data(), static_cast<std::size_t>(n), &reply) &&
                reply.type == FrameType::kReply) {
                if (reply.sequence == f.sequence) {
                    *result = static_cast<LRESULT>(reply.lparam);
                    break;
                }
                // A reply to a send that timed out is dropped. Any other reply is kept for the
                // send that waits for it further out in the nesting.
                if (queue->abandoned_sends.erase(reply.sequence) == 0) {
                    queue->stray_replies[reply.sequence] = static_cast<LRESULT>(reply.lparam);
                }
            }
        }
        // The thread's own wait set is ready, so its sources run without waiting, including this
        // thread's listeners.
        if (p[1].revents) queue->Pump(0);
    }
    --queue->send_wait_depth;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    return true;
}

// A stale socket found here is also removed by the probe.
bool RemoteAlive(const WindowRecord& window) {
    auto dir = OpenRuntimeDir();
    return dir && ProbeEndpoint(*dir, window.endpoint) == Probe::kAlive;
}

// Closes every cached sending connection of this thread.
void CloseClientConnections(ThreadQueue& queue) {
    for (auto& [name, fd] : queue.client_connections) ::close(fd);
    queue.client_connections.clear();
}

}  // namespace detail

namespace xwindow {

// Needs no thread queue. It makes its own connection, sends a single post and closes it. Messages
// with pointer parameters are refused outright, WM_COPYDATA included, because a post can carry no
// data.
bool PostToEndpoint(const std::string& endpoint_name, std::uint32_t message, WPARAM wparam,
                    LPARAM lparam) {
    Endpoint ep;
    if (!ParseEndpointName(endpoint_name, &ep)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (MessageCarriesPointer(message)) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return false;
    }
    ErrorCode error = ERROR_SUCCESS;
    int fd = detail::Connect(endpoint_name, -1, &error);
    if (fd < 0) {
        SetLastError(error);
        return false;
    }
    Frame f;
    f.type = FrameType::kPost;
    f.hwnd = ep.hwnd;
    f.message = message;
    f.wparam = wparam;
    f.lparam = lparam;
    bool ok = detail::SendPacket(fd, EncodeFrame(f), &error);
    ::close(fd);
    if (!ok) SetLastError(error);
    return ok;
}

}  // namespace xwindow

}  // namespace plat
