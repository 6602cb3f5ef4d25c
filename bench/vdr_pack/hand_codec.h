// The connd answer (QOSCSPkg with a QOSGetRes body) encoded and decoded by hand: the host
// structs written out in C++, every field put in network order by its own line. The checks
// a sound codec of outside data needs are all here (buffer room, counts against their
// arrays, strings ended inside their room, the two length fields), so the benchmark's
// reference is the least honest program doing the work, not a bare copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hand_codec {

struct Head {
    uint16_t magic;
    uint16_t head_len;
    uint16_t body_len;
    uint16_t cmd;
    int32_t proto_ver;
    uint32_t seq;
};
struct Qos {
    int32_t id;
    int32_t val;
    int32_t duration;
};
struct Connd {
    char ip[32];
    uint32_t port;
};
struct GameSvrList {
    char mask[32];
    int32_t num;
    char ips[64][32];
};
struct GetRes {
    uint16_t score;
    uint16_t qos_num;
    uint16_t group_id;
    uint16_t res_flag;
    Qos qos[32];
    uint32_t connd_num;
    Connd connds[32];
    GameSvrList servers;
};
struct Pkg {
    Head head;
    union {
        GetRes get_res;
        uint8_t room[20140];  // the largest body, the quality report
    } body;
};
static_assert(sizeof(Head) == 16 && sizeof(GetRes) == 3632 && sizeof(Pkg) == 20156);

constexpr uint16_t kCmdGetRes = 4;

class Writer {
public:
    Writer(uint8_t* out, size_t capacity) : p_(out), begin_(out), end_(out + capacity) {}
    bool U16(uint16_t v) {
        if (end_ - p_ < 2) return false;
        v = __builtin_bswap16(v);
        std::memcpy(p_, &v, 2);
        p_ += 2;
        return true;
    }
    bool U32(uint32_t v) {
        if (end_ - p_ < 4) return false;
        v = __builtin_bswap32(v);
        std::memcpy(p_, &v, 4);
        p_ += 4;
        return true;
    }
    // A 4-byte length with the NUL, then the text and its NUL; the text must end in its room.
    bool Text(const char* s, size_t room) {
        const size_t n = strnlen(s, room);
        if (n == room) return false;
        if (static_cast<size_t>(end_ - p_) < 4 + n + 1) return false;
        U32(static_cast<uint32_t>(n + 1));
        std::memcpy(p_, s, n + 1);
        p_ += n + 1;
        return true;
    }
    size_t Pos() const { return static_cast<size_t>(p_ - begin_); }
    void Patch16(size_t at, uint16_t v) {
        v = __builtin_bswap16(v);
        std::memcpy(begin_ + at, &v, 2);
    }

private:
    uint8_t* p_;
    uint8_t* begin_;
    uint8_t* end_;
};

// 0 and *length, or -1.
inline int Encode(const Pkg& pkg, uint8_t* out, size_t capacity, size_t* length) {
    const Head& h = pkg.head;
    if (h.cmd != kCmdGetRes) return -1;
    Writer w(out, capacity);
    if (!w.U16(h.magic) || !w.U16(sizeof(Head)) || !w.U16(0) || !w.U16(h.cmd) ||
        !w.U32(static_cast<uint32_t>(h.proto_ver)) || !w.U32(h.seq)) {
        return -1;
    }
    const size_t body = w.Pos();
    const GetRes& r = pkg.body.get_res;
    if (!w.U16(r.score) || !w.U16(r.qos_num) || !w.U16(r.group_id) || !w.U16(r.res_flag)) {
        return -1;
    }
    if (r.qos_num > 32) return -1;
    for (unsigned i = 0; i < r.qos_num; ++i) {
        const Qos& q = r.qos[i];
        if (!w.U32(static_cast<uint32_t>(q.id)) || !w.U32(static_cast<uint32_t>(q.val)) ||
            !w.U32(static_cast<uint32_t>(q.duration))) {
            return -1;
        }
    }
    if (r.connd_num > 32 || !w.U32(r.connd_num)) return -1;
    for (unsigned i = 0; i < r.connd_num; ++i) {
        if (!w.Text(r.connds[i].ip, sizeof r.connds[i].ip) || !w.U32(r.connds[i].port)) return -1;
    }
    const GameSvrList& g = r.servers;
    if (g.num < 0 || g.num > 64) return -1;
    if (!w.Text(g.mask, sizeof g.mask) || !w.U32(static_cast<uint32_t>(g.num))) return -1;
    for (int i = 0; i < g.num; ++i) {
        if (!w.Text(g.ips[i], sizeof g.ips[i])) return -1;
    }
    const size_t body_len = w.Pos() - body;
    if (body_len > 0xFFFF) return -1;
    w.Patch16(offsetof(Head, body_len), static_cast<uint16_t>(body_len));
    *length = w.Pos();
    return 0;
}

class Reader {
public:
    Reader(const uint8_t* in, size_t length) : p_(in), begin_(in), end_(in + length) {}
    bool U16(uint16_t* v) {
        if (end_ - p_ < 2) return false;
        std::memcpy(v, p_, 2);
        *v = __builtin_bswap16(*v);
        p_ += 2;
        return true;
    }
    bool U32(uint32_t* v) {
        if (end_ - p_ < 4) return false;
        std::memcpy(v, p_, 4);
        *v = __builtin_bswap32(*v);
        p_ += 4;
        return true;
    }
    bool I32(int32_t* v) {
        uint32_t u = 0;
        if (!U32(&u)) return false;
        *v = static_cast<int32_t>(u);
        return true;
    }
    // The length (with the NUL, at least 1, at most the room) and the text, which must end
    // in its NUL.
    bool Text(char* s, size_t room) {
        uint32_t n = 0;
        if (end_ - p_ < 5 || !U32(&n)) return false;
        if (n < 1 || n > static_cast<size_t>(end_ - p_) || n > room || p_[n - 1] != 0) {
            return false;
        }
        std::memcpy(s, p_, n);
        p_ += n;
        return true;
    }
    size_t Pos() const { return static_cast<size_t>(p_ - begin_); }
    size_t Size() const { return static_cast<size_t>(end_ - begin_); }
    void Seek(size_t at) { p_ = begin_ + at; }

private:
    const uint8_t* p_;
    const uint8_t* begin_;
    const uint8_t* end_;
};

// 0 and *consumed, or -1. Fills only the fields the data carry, as unpack does.
inline int Decode(const uint8_t* in, size_t length, Pkg* pkg, size_t* consumed) {
    Reader r(in, length);
    Head& h = pkg->head;
    if (!r.U16(&h.magic) || !r.U16(&h.head_len) || !r.U16(&h.body_len) || !r.U16(&h.cmd) ||
        !r.I32(&h.proto_ver) || !r.U32(&h.seq)) {
        return -1;
    }
    // A longer head carries fields this side does not know: skipped.
    if (h.head_len < sizeof(Head) || h.head_len > length) return -1;
    r.Seek(h.head_len);
    if (h.cmd != kCmdGetRes) return -1;
    const size_t body = r.Pos();
    GetRes& g = pkg->body.get_res;
    if (!r.U16(&g.score) || !r.U16(&g.qos_num) || !r.U16(&g.group_id) || !r.U16(&g.res_flag)) {
        return -1;
    }
    if (g.qos_num > 32) return -1;
    for (unsigned i = 0; i < g.qos_num; ++i) {
        Qos& q = g.qos[i];
        if (!r.I32(&q.id) || !r.I32(&q.val) || !r.I32(&q.duration)) return -1;
    }
    if (!r.U32(&g.connd_num) || g.connd_num > 32) return -1;
    for (unsigned i = 0; i < g.connd_num; ++i) {
        if (!r.Text(g.connds[i].ip, sizeof g.connds[i].ip) || !r.U32(&g.connds[i].port)) return -1;
    }
    GameSvrList& s = g.servers;
    if (!r.Text(s.mask, sizeof s.mask) || !r.I32(&s.num) || s.num < 0 || s.num > 64) return -1;
    for (int i = 0; i < s.num; ++i) {
        if (!r.Text(s.ips[i], sizeof s.ips[i])) return -1;
    }
    if (h.body_len < r.Pos() - body || h.body_len > r.Size() - body) return -1;
    *consumed = body + h.body_len;
    return 0;
}

}  // namespace hand_codec
