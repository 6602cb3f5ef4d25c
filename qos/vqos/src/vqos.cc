// The quality-of-service client over UDP.

#include <openssl/rand.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "plat/clock.h"
#include "plat/random.h"
#include "plat/socket.h"
#include "qos/images.h"
#include "qos/wire.h"
#include "vdr/metalib.h"
#include "vos/vnet.h"
#include "vqos/internal.h"

namespace {

// The timeouts every wait and deadline in this file reads. They are process-wide, so
// vqos_set_limits changes them for every handle, including handles that already exist.
vqos_limits g_limits = kVqosDefaultLimits;

constexpr int kUrlSize = 256;
// The list request always carries this business id, not the caller's business_id.
constexpr std::int32_t kListBusinessId = 100;
// The list request asks for both lists, because SetConndList reads the connd addresses and the
// game-server list from the same answer.
constexpr std::uint16_t kListFlags = QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST;
// vqos_calc_spd_data counts a lost probe as this round trip in both the sum and the squares.
// Answered probes above kMaxRtt are left out of the statistics.
constexpr std::int32_t kLostRtt = 3000;
constexpr std::int32_t kMaxRtt = 6000;

// Copies at most capacity - 1 bytes of text, NUL-terminated.
void CopyText(char* out, std::size_t capacity, const char* text) {
    // A null text yields an empty string. snprintf always terminates, so the copy is a valid C
    // string whenever capacity is at least 1.
    std::snprintf(out, capacity, "%s", text != nullptr ? text : "");
}

void Now(vos_timeval* tv) { vos_gettimeofday(tv, nullptr); }

// The first request's sequence number, unpredictable to other senders (a time in seconds is
// not): a spoofed answer must guess it.
std::uint32_t FirstSequence() {
    // SendPkg pre-increments before each use, so the first request of a handle carries this value
    // plus one.
    std::uint32_t sequence = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&sequence), sizeof sequence) != 1) {
        sequence = std::random_device{}();
    }
    return sequence;
}

int OpenUdp(const char* address, std::uint32_t port) {
    char url[kUrlSize];
    std::snprintf(url, sizeof url, "udp://%s:%u", address, port);
    // The connect also waits at most list_try_ms. A negative result means no socket and is passed
    // on unchanged.
    return vnet_connect(url, g_limits.list_try_ms);
}

int CreateProto(vqos_handle* h) {
    // calloc leaves all six meta pointers null, so the check below catches a missing library as
    // well as a missing meta.
    auto* proto = static_cast<vqos_protohandle*>(std::calloc(1, sizeof(vqos_protohandle)));
    if (proto == nullptr) return -1;
    proto->cs = qos::QosCsLib();
    proto->ss = qos::QosSsLib();
    if (proto->cs != nullptr) {
        proto->cs_head = VdrGetMetaByName(proto->cs, "QOSCSPkgHead");
        proto->cs_body = VdrGetMetaByName(proto->cs, "QOSCSPkgBody");
        proto->cs_pkg = VdrGetMetaByName(proto->cs, "QOSCSPkg");
    }
    if (proto->ss != nullptr) {
        proto->ss_head = VdrGetMetaByName(proto->ss, "QOSSSPkgHead");
        proto->ss_body = VdrGetMetaByName(proto->ss, "QOSSSPkgBody");
        proto->ss_pkg = VdrGetMetaByName(proto->ss, "QOSSSPkg");
    }
    // All six metas must resolve. Otherwise the partial record is freed and h->proto stays null,
    // which FreeHandle tolerates.
    if (proto->cs_head == nullptr || proto->cs_body == nullptr || proto->cs_pkg == nullptr ||
        proto->ss_head == nullptr || proto->ss_body == nullptr || proto->ss_pkg == nullptr) {
        std::free(proto);
        return -1;
    }
    h->proto = proto;
    return 0;
}

// Sets the head, packs and sends with one non-blocking send: the send's result, or -1 when
// the package cannot be packed.
int SendPkg(vqos_handle* h, int socket, std::uint16_t cmd, QOSCSPkg* pkg) {
    // Every package gets its magic, command and version here, so callers fill only the body.
    pkg->Head.Magic = QOS_CS_MAGIC;
    pkg->Head.Cmd = cmd;
    pkg->Head.ProtoVer = qos::kProtoVersion;
    // After this line h->sequence is the request's own number. Callers read it right after the
    // send to match answers: the list wait, request_seq and each sample's seq. A package that
    // fails to pack still uses up a number.
    pkg->Head.Seq = ++h->sequence;
    std::vector<std::uint8_t> buffer(qos::kCsPackageBuffer);
    std::uint32_t length = 0;
    if (qos::PackCs(*pkg, buffer.data(), qos::kCsPackageBuffer, &length) != 0) return -1;
    // The send's result passes through unchanged. Callers treat only a negative value as failure,
    // so 0 (would block) counts as sent.
    return vnet_send(socket, reinterpret_cast<const char*>(buffer.data()), static_cast<int>(length), 0);
}

// Reads one datagram into *pkg: false when nothing came or it does not unpack.
bool ReceivePkg(int socket, QOSCSPkg* pkg) {
    std::vector<std::uint8_t> buffer(qos::kCsPackageBuffer);
    const int got = vnet_recv(socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    // No data and a receive error both end here as false.
    if (got <= 0) return false;
    return qos::UnpackCs(buffer.data(), static_cast<std::uint32_t>(got), pkg) == 0;
}

// Every handle holds exactly one connection and one connd, at index 0. The socket starts at -1 so
// that FreeHandle skips closing it if OpenConnection later fails.
int AllocTables(vqos_handle* h) {
    h->count = 1;
    h->connections = static_cast<vqos_connection*>(std::calloc(1, sizeof(vqos_connection)));
    h->connds = static_cast<vqos_connd*>(std::calloc(1, sizeof(vqos_connd)));
    // When one allocation fails, both are freed and count returns to 0. FreeHandle's loop then
    // touches nothing.
    if (h->connections == nullptr || h->connds == nullptr) {
        std::free(h->connections);
        std::free(h->connds);
        h->connections = nullptr;
        h->connds = nullptr;
        h->count = 0;
        return -1;
    }
    h->connections[0].socket = -1;
    return 0;
}

// Binds connection 0 to connd index 0 and raises highest_socket when the new descriptor is larger.
int OpenConnection(vqos_handle* h, const char* address, std::uint32_t port) {
    const int s = OpenUdp(address, port);
    if (s < 0) return -1;
    h->connections[0].socket = s;
    h->connections[0].connd = 0;
    if (s > h->highest_socket) h->highest_socket = s;
    return 0;
}

// Only the first list entry becomes a connd. The listed entries are stored as its address list,
// and the loop copies at most QOS_CS_MAX_CONNDIP of them.
int SetConndList(vqos_handle* h, const QOSGetRes& answer, const char* address) {
    if (AllocTables(h) != 0) return -1;
    vqos_connd& connd = h->connds[0];
    const QOSConndIPPortList& first = answer.ConndIPPortList[0];
    CopyText(connd.address, sizeof connd.address, first.ConndIP);
    connd.group = answer.GroupID;
    connd.connd_count = static_cast<std::int32_t>(answer.ConndIPPortNum);
    for (std::uint32_t i = 0; i < answer.ConndIPPortNum && i < QOS_CS_MAX_CONNDIP; ++i) {
        CopyText(connd.connds[i].address, sizeof connd.connds[i].address, answer.ConndIPPortList[i].ConndIP);
        connd.connds[i].port = answer.ConndIPPortList[i].ConndPort;
    }
    connd.flags = kVqosFlagFilled;
    // The game-server list is stored only when the first listed connd is the asked address.
    // Otherwise the connd lacks kVqosFlagGameSvr, StartProbe marks it to be asked, and Create's
    // FindConndByIp then finds no connd with that address.
    if (std::strcmp(connd.address, address) == 0) {
        CopyText(connd.mask, sizeof connd.mask, answer.GameSvrList.Mask);
        connd.gamesvr_count = answer.GameSvrList.GameSvrNum;
        for (int i = 0; i < answer.GameSvrList.GameSvrNum && i < QOS_CS_MAX_GAMESVR; ++i) {
            CopyText(connd.gamesvr[i], sizeof connd.gamesvr[i], answer.GameSvrList.GameSvrIPList[i]);
        }
        connd.flags |= kVqosFlagGameSvr;
    }
    // The new socket goes to the listed connd's own address and port, not to the ones used for the
    // list.
    return OpenConnection(h, first.ConndIP, first.ConndPort);
}

// Sends up to kVqosListTries requests, each waiting up to list_try_ms. With the defaults, a silent
// server costs 3 × 2000 = 6000 ms.
int GetConndList(vqos_handle* h, const char* address, std::uint16_t port) {
    const int s = OpenUdp(address, port);
    if (s < 0) return -1;
    QOSCSPkg request{};
    request.Body.QOSGetReq.BusinessID = kListBusinessId;
    request.Body.QOSGetReq.QosResFlag = kListFlags;
    request.Body.QOSGetReq.SpdFlag = 0;
    auto answer = std::make_unique<QOSCSPkg>();
    std::vector<std::uint8_t> buffer(qos::kCsPackageBuffer);
    for (int attempt = 0; attempt < kVqosListTries; ++attempt) {
        // A failed send skips this try's wait and moves straight to the next try.
        if (SendPkg(h, s, QOS_GET_REQ, &request) < 0) continue;
        // Anyone can send to our port: a datagram that is not the answer to this request is
        // dropped, and the try waits on until its own deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_limits.list_try_ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // The remaining time is recomputed after every datagram, so foreign traffic cannot
            // stretch a try past its deadline.
            if (left <= 0 || plat::WaitSocket(s, plat::kWaitRead, static_cast<int>(left)) <= 0) break;
            const int got = vnet_recv(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
            if (got <= 0) continue;
            if (qos::UnpackCs(buffer.data(), static_cast<std::uint32_t>(got), answer.get()) != 0) continue;
            // Only the latest request's sequence is accepted. After a retry, a late answer to an
            // earlier try is dropped as well.
            if (answer->Head.Seq != h->sequence || answer->Head.Cmd != QOS_GET_RES) continue;
            // A list without entries names no connd to use.
            if (answer->Body.QOSGetRes.ConndIPPortNum == 0) continue;
            // The list socket is closed before SetConndList opens one to the listed connd.
            vnet_close(s);
            return SetConndList(h, answer->Body.QOSGetRes, address);
        }
    }
    vnet_close(s);
    return -1;
}

int SetSingleConnd(vqos_handle* h, const char* address, std::uint16_t port) {
    if (AllocTables(h) != 0) return -1;
    vqos_connd& connd = h->connds[0];
    CopyText(connd.address, sizeof connd.address, address);
    connd.group = 0;
    connd.connd_count = 1;
    CopyText(connd.connds[0].address, sizeof connd.connds[0].address, address);
    connd.connds[0].port = port;
    connd.flags = kVqosFlagFilled | kVqosFlagGameSvr;
    CopyText(connd.mask, sizeof connd.mask, "0.0.0.0");
    connd.gamesvr_count = 1;
    CopyText(connd.gamesvr[0], sizeof connd.gamesvr[0], address);
    return OpenConnection(h, address, port);
}

// Exact string comparison: the first index whose address equals `address`, or -1.
int FindConndByIp(const vqos_handle* h, const char* address) {
    for (int i = 0; i < h->count; ++i) {
        if (std::strcmp(h->connds[i].address, address) == 0) return i;
    }
    return -1;
}

// Used when a connd gives no score. It acts only if the score was requested, and it scores
// conn.measured: the statistics last sent by SendGetReq, or the worst-case values set by
// vqos_speed_test.
void ScoreLocally(vqos_handle* h, vqos_connection& conn) {
    if ((h->requested_flags & QOS_RESFLAG_SCORE) == 0) return;
    vqos_connd& connd = h->connds[conn.connd];
    connd.flags |= kVqosFlagScore;
    connd.score = vqos_calc_score(conn.measured);
}

int SendGetReq(vqos_handle* h, vqos_connection& conn) {
    auto pkg = std::make_unique<QOSCSPkg>();
    QOSGetReq& req = pkg->Body.QOSGetReq;
    req.BusinessID = h->business_id;
    req.QosResFlag = static_cast<std::uint16_t>(h->requested_flags);
    req.SpdFlag = 0;
    // Statistics are attached only during a speed test. When every sample is excluded, SpdFlag
    // stays 0 and measured keeps its previous value.
    if ((h->requested_flags & QOS_RESFLAG_SCORE) != 0 && h->samples > 0) {
        QOSSpdData data{};
        if (vqos_calc_spd_data(conn, h->samples, &data) == 0) {
            req.SpdFlag = 1;
            req.SpdData[0] = data;
            conn.measured = data;
        }
    }
    if (SendPkg(h, conn.socket, QOS_GET_REQ, pkg.get()) < 0) {
        // The first kVqosMaxSendFailures failures leave the state unchanged, so RunLoop retries on
        // the next pass. The fourth ends the connection with a local score.
        if (++conn.failures <= kVqosMaxSendFailures) return -1;
        conn.state = VQOS_DONE;
        ScoreLocally(h, conn);
        return -1;
    }
    // request_time starts the answer_ms timeout in RunLoop. request_seq lets OnGetRes accept only
    // the answer to this latest request.
    conn.state = VQOS_ASKED;
    conn.request_time = h->now;
    conn.request_seq = h->sequence;
    return 0;
}

// The connection's probes are all answered or lost: ask for its score now.
void CompleteSpeedTest(vqos_handle* h, vqos_connection& conn) {
    // Any sample still new or sent keeps the test running. With zero samples the loop is empty,
    // and the connection goes straight to asking.
    for (int j = 0; j < h->samples; ++j) {
        if (conn.samples[j].state == VQOS_SAMPLE_NEW || conn.samples[j].state == VQOS_SAMPLE_SENT) return;
    }
    conn.state = VQOS_TO_ASK;
    // The failure counter is shared with probe sends, so it is reset to give the score request its
    // own retries.
    conn.failures = 0;
    SendGetReq(h, conn);
}

// Sample j may be sent once elapsed / probe_spacing_ms reaches j. With a spacing of 100 ms and 250
// ms elapsed, samples 0 to 2 are eligible, so probes leave one per spacing, not all at once.
void SpeedTestStep(vqos_handle* h) {
    const std::int64_t elapsed = vqos_elapsed_ms(h->speed_start, h->now);
    for (int c = 0; c < h->count; ++c) {
        vqos_connection& conn = h->connections[c];
        if (conn.state != VQOS_SPEED_TEST) continue;
        for (int j = 0; j < h->samples && j <= elapsed / g_limits.probe_spacing_ms; ++j) {
            vqos_sample& sample = conn.samples[j];
            if (sample.state == VQOS_SAMPLE_NEW) {
                auto pkg = std::make_unique<QOSCSPkg>();
                pkg->Body.TestReq.CSendTime = {h->now.tv_sec, h->now.tv_usec};
                // A failed send leaves the sample new for another pass. Once failures exceed the
                // limit, each sample that then fails is marked lost instead.
                if (SendPkg(h, conn.socket, QOS_SPDTST_REQ, pkg.get()) >= 0) {
                    sample.state = VQOS_SAMPLE_SENT;
                    sample.send_time = h->now;
                    sample.seq = h->sequence;
                } else if (++conn.failures > kVqosMaxSendFailures) {
                    sample.state = VQOS_SAMPLE_LOST;
                }
            } else if (sample.state == VQOS_SAMPLE_SENT &&
                       vqos_elapsed_ms(sample.send_time, h->now) > g_limits.probe_ms) {
                // A probe without an answer for longer than probe_ms becomes lost and counts
                // kLostRtt in the statistics.
                sample.state = VQOS_SAMPLE_LOST;
            }
        }
        CompleteSpeedTest(h, conn);
    }
}

int OnSpdRes(vqos_handle* h, vqos_connection& conn, const QOSCSPkg& pkg) {
    if (conn.state != VQOS_SPEED_TEST || h->samples <= 0) return -1;
    for (int j = 0; j < h->samples; ++j) {
        vqos_sample& sample = conn.samples[j];
        // Matching is by sequence number against every sample that was sent. An answer arriving
        // after its sample was marked lost still turns it into an answered sample while the test
        // runs.
        if (sample.state == VQOS_SAMPLE_NEW || sample.seq != pkg.Head.Seq) continue;
        const QOSSpdTstRes& res = pkg.Body.TestRes;
        const vos_timeval recv{res.SRecvTime.tv_sec, res.SRecvTime.tv_usec};
        const vos_timeval send{res.SSendTime.tv_sec, res.SSendTime.tv_usec};
        // The round trip as seen by the client, minus the server's hold time (SSendTime -
        // SRecvTime). For example, 120 ms elapsed on the client with the server holding for 20 ms
        // gives 100 ms.
        sample.rtt = static_cast<std::int32_t>(vqos_elapsed_ms(sample.send_time, h->now) - vqos_elapsed_ms(recv, send));
        sample.state = VQOS_SAMPLE_ANSWERED;
        CompleteSpeedTest(h, conn);
        return 0;
    }
    return -1;
}

int OnGetRes(vqos_handle* h, vqos_connection& conn, const QOSCSPkg& pkg) {
    // An answer to another request (or a guess) is dropped: the request stays open until its
    // answer comes or its time runs out, and then the score is computed here.
    if (conn.state != VQOS_ASKED || pkg.Head.Seq != conn.request_seq) return -1;
    const QOSGetRes& res = pkg.Body.QOSGetRes;
    conn.state = VQOS_DONE;
    vqos_connd& connd = h->connds[conn.connd];
    // Each part below is taken only when its bit is set in the answer's QosResFlag. Parts without
    // their bit keep their previous values and flags.
    connd.group = res.GroupID;
    if ((res.QosResFlag & QOS_RESFLAG_SCORE) != 0) {
        connd.flags |= kVqosFlagScore;
        connd.score = res.Score;
    }
    if ((res.QosResFlag & QOS_RESFLAG_GAMESVR_LIST) != 0) {
        connd.flags |= kVqosFlagGameSvr;
        CopyText(connd.mask, sizeof connd.mask, res.GameSvrList.Mask);
        connd.gamesvr_count = res.GameSvrList.GameSvrNum;
        for (int i = 0; i < res.GameSvrList.GameSvrNum && i < QOS_CS_MAX_GAMESVR; ++i) {
            CopyText(connd.gamesvr[i], sizeof connd.gamesvr[i], res.GameSvrList.GameSvrIPList[i]);
        }
    }
    if ((res.QosResFlag & QOS_RESFLAG_QOSLIST) != 0) {
        connd.flags |= kVqosFlagQosList;
        connd.qos_count = res.QosNum;
        std::memcpy(connd.qos, res.QosList, sizeof connd.qos);
    }
    return 0;
}

// One datagram per ready socket per pass. Commands other than the two answers are read and ignored
// with 0.
int Receive(vqos_handle* h, vqos_connection& conn) {
    auto pkg = std::make_unique<QOSCSPkg>();
    if (!ReceivePkg(conn.socket, pkg.get())) return -1;
    if (pkg->Head.Cmd == QOS_SPDTST_RES) return OnSpdRes(h, conn, *pkg);
    if (pkg->Head.Cmd == QOS_GET_RES) return OnGetRes(h, conn, *pkg);
    return 0;
}

bool AllDone(const vqos_handle* h) {
    for (int c = 0; c < h->count; ++c) {
        if (h->connections[c].state != VQOS_DONE) return false;
    }
    return true;
}

// Each pass does four things in order: refresh the clock, advance the probes, send pending score
// requests and time out unanswered ones, then poll up to pass_ms. The loop returns only when every
// connection is done, and a connection leaves each state through its answer, a timeout or repeated
// send failures.
void RunLoop(vqos_handle* h) {
    while (!AllDone(h)) {
        // Probes are stamped when they leave and answers when they arrive: the clock is read
        // again after every wait, or a round trip would lose the time spent waiting.
        Now(&h->now);
        SpeedTestStep(h);
        for (int c = 0; c < h->count; ++c) {
            vqos_connection& conn = h->connections[c];
            if (conn.state == VQOS_TO_ASK) {
                SendGetReq(h, conn);
            } else if (conn.state == VQOS_ASKED && vqos_elapsed_ms(conn.request_time, h->now) > g_limits.answer_ms) {
                conn.state = VQOS_DONE;
                h->connds[conn.connd].flags |= kVqosFlagNoAnswer;
                ScoreLocally(h, conn);
            }
        }
        plat::SocketPoll polls[kVqosMaxConnections];
        // Polls at most kVqosMaxConnections sockets. AllocTables always makes count 1.
        const int n = h->count < kVqosMaxConnections ? h->count : kVqosMaxConnections;
        for (int c = 0; c < n; ++c) polls[c] = {h->connections[c].socket, plat::kWaitRead, false};
        // A poll timeout or error skips reception. The next pass rereads the clock anyway.
        if (plat::PollSockets(polls, n, g_limits.pass_ms) <= 0) continue;
        Now(&h->now);
        for (int c = 0; c < n; ++c) {
            if (polls[c].ready) Receive(h, h->connections[c]);
        }
    }
}

// The states after create: the asked connd is done, any other is to be asked.
void StartProbe(vqos_handle* h, const char* address) {
    // Creation asks only for the game-server list and sends no statistics, since samples is 0.
    h->requested_flags = QOS_RESFLAG_GAMESVR_LIST;
    h->samples = 0;
    for (int c = 0; c < h->count; ++c) {
        vqos_connection& conn = h->connections[c];
        // The asked connd already got its list in the list answer or from SetSingleConnd, so it
        // starts done.
        conn.state = std::strcmp(h->connds[conn.connd].address, address) == 0 ? VQOS_DONE : VQOS_TO_ASK;
    }
    Now(&h->now);
}

// Accepts partly built handles: a null proto, null tables, or a connection socket of -1.
void FreeHandle(vqos_handle* h) {
    if (h == nullptr) return;
    std::free(h->proto);
    for (int c = 0; c < h->count && h->connections != nullptr; ++c) {
        if (h->connections[c].socket >= 0) vnet_close(h->connections[c].socket);
        std::free(h->connections[c].samples);
    }
    h->count = 0;
    // Pairs with the vnet_startup call in Create.
    vnet_cleanup();
    std::free(h->connections);
    std::free(h->connds);
    std::free(h);
}

int Create(vqos_handle** out, std::int32_t business_id, const char* address, std::uint16_t port, char* err,
           int err_size, bool always_list) {
    if (out == nullptr) return -1;
    // A null address becomes "", which the dotted test accepts, so the empty address is asked for
    // the list.
    if (address == nullptr) address = "";
    const char* failure = nullptr;
    auto* h = static_cast<vqos_handle*>(std::calloc(1, sizeof(vqos_handle)));
    if (h == nullptr) {
        failure = "calloc err";
    } else {
        h->sequence = FirstSequence();
        h->business_id = business_id;
        h->highest_socket = -1;
        // The network layer is started before the first socket is opened.
        vnet_startup(2, 0);
        if (CreateProto(h) != 0) {
            failure = "vqos_create_protohandle err";
        } else if (always_list || vnet_is_dotted(address)) {
            if (GetConndList(h, address, port) != 0) {
                failure = "vqos_get_qosconnd_iplist fail";
            } else {
                StartProbe(h, address);
                // Only the list path runs the loop. A single connd was filled locally and starts
                // done.
                RunLoop(h);
            }
        } else if (SetSingleConnd(h, address, port) != 0) {
            failure = "vqos_get_qosconnd_iplist fail";
        } else {
            StartProbe(h, address);
        }
        if (failure == nullptr) {
            // The asked address must match a connd's address exactly, or creation fails even after
            // a successful list answer.
            h->current = FindConndByIp(h, address);
            if (h->current < 0) failure = "vqos_find_connd_by_ip fail";
        }
    }
    if (failure == nullptr) {
        *out = h;
        return 0;
    }
    // The error text is written only into a buffer with positive size and is cut to err_size - 1
    // characters.
    if (err != nullptr && err_size > 0) {
        std::snprintf(err, static_cast<std::size_t>(err_size), "%s", failure);
        err[err_size - 1] = '\0';
    }
    // Also reached when calloc returned null; FreeHandle returns at once for that.
    FreeHandle(h);
    return -1;
}

// Maps a connd index to the connection that serves it, or null when there is none.
vqos_connection* ConnectionOf(vqos_handle* h, int connd) {
    for (int c = 0; c < h->count; ++c) {
        if (h->connections[c].connd == connd) return &h->connections[c];
    }
    return nullptr;
}

}  // namespace

// A null pointer restores the defaults.
void vqos_set_limits(const vqos_limits* limits) { g_limits = limits != nullptr ? *limits : kVqosDefaultLimits; }

const vqos_limits& vqos_get_limits() { return g_limits; }

// Borrows a second when the microseconds go negative. From 1.900000 s to 3.100000 s: sec 2 and
// usec -800000 become sec 1 and usec 200000, giving 1200 ms. Partial milliseconds are dropped.
std::int64_t vqos_elapsed_ms(const vos_timeval& from, const vos_timeval& to) {
    std::int64_t sec = static_cast<std::int64_t>(to.tv_sec) - from.tv_sec;
    std::int64_t usec = static_cast<std::int64_t>(to.tv_usec) - from.tv_usec;
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    return usec / 1000 + sec * 1000;
}

// Example with samples of 100 ms, 200 ms and one lost: sum 3300, m 3, Rtt 1100, LostRate 33. The
// squares are 9050000 / 3 = 3016666, minus 1210000, and the root gives StdDev 1344.
int vqos_calc_spd_data(const vqos_connection& conn, int n, QOSSpdData* out) {
    if (n <= 0 || conn.samples == nullptr || out == nullptr) return -1;
    // 64-bit sums: squares of 6000 ms overflow 32 bits after 60 probes.
    std::int64_t sum = 0;
    std::int64_t squares = 0;
    int lost = 0;
    int excluded = 0;
    for (int j = 0; j < n; ++j) {
        const vqos_sample& s = conn.samples[j];
        if (s.state == VQOS_SAMPLE_LOST) {
            ++lost;
            sum += kLostRtt;
            squares += static_cast<std::int64_t>(kLostRtt) * kLostRtt;
        } else if (s.rtt < 0 || s.rtt > kMaxRtt) {
            ++excluded;
        } else {
            sum += s.rtt;
            squares += static_cast<std::int64_t>(s.rtt) * s.rtt;
        }
    }
    const int m = n - excluded;
    if (m <= 0) return -1;
    const std::int64_t rtt = sum / m;
    // The loss rate divides by all n samples, including excluded ones, while Rtt and StdDev divide
    // only by the m samples kept.
    out->LostRate = static_cast<std::uint16_t>(lost * 100 / n);
    out->Rtt = static_cast<std::uint16_t>(rtt);
    // Integer division before the subtraction gives a variance in whole ms².
    out->StdDev = static_cast<std::uint16_t>(std::sqrt(static_cast<double>(squares / m - rtt * rtt)));
    out->Res = 0;
    return 0;
}

// The score is 100 times the product of three factors for round trip, jitter and loss, each
// between 0 and 1 and piecewise linear. Example: Rtt 200 gives 0.85, StdDev 20 gives 0.9 and
// LostRate 5 gives 0.8625, so the product is 0.6598 and the score 65.
std::uint16_t vqos_calc_score(const QOSSpdData& data) {
    const int r = data.Rtt;
    const int s = data.StdDev;
    const int l = data.LostRate;
    double f;
    if (r <= 50) f = 1.0;
    else if (r <= 100) f = (100 - r) * 0.002 + 0.9;
    else if (r <= 300) f = (300 - r) * 0.0005 + 0.8;
    else if (r <= 1000) f = (1000 - r) * 0.00042857142857142855 + 0.5;
    else if (r <= 2000) f = (2000 - r) * 0.0005;
    else f = 0.0;
    double g;
    if (s <= 10) g = 1.0;
    else if (s <= 30) g = (30 - s) * 0.010000000000000002 + 0.8;
    else if (s <= 100) g = (100 - s) * 0.002857142857142857 + 0.6;
    else if (s <= 300) g = (300 - s) * 0.0005 + 0.5;
    else if (s <= 500) g = (500 - s) * 0.0025;
    else g = 0.0;
    double hf;
    if (l <= 2) hf = (2 - l) * 0.05 + 0.9;
    else if (l <= 10) hf = (10 - l) * 0.0125 + 0.8;
    else if (l <= 30) hf = (30 - l) * 0.015 + 0.5;
    else if (l <= 60) hf = (60 - l) * 0.016666666666666666;
    else hf = 0.0;
    const double gf = g * f;
    const double product = hf * gf;
    // The cast truncates rather than rounds, so 65.98 becomes 65.
    return static_cast<std::uint16_t>(static_cast<int>(product * 100.0));
}

// The subnet test compares the connd's address and `address` under the mask; otherwise an exact
// match in the game-server list is needed.
bool vqos_connd_matches(const vqos_connd& connd, const char* address) {
    const std::uint32_t mask = plat::inet_addr(connd.mask);
    if ((mask & plat::inet_addr(connd.address)) == (mask & plat::inet_addr(address))) return true;
    for (int i = 0; i < connd.gamesvr_count && i < QOS_CS_MAX_GAMESVR; ++i) {
        if (std::strcmp(connd.gamesvr[i], address) == 0) return true;
    }
    return false;
}

int vqos_create_api_handle(vqos_handle** out, std::int32_t business_id, const char* address, std::uint16_t port,
                           char* err, int err_size) {
    return Create(out, business_id, address, port, err, err_size, false);
}

int vqos_create_api_handle_by_list(vqos_handle** out, std::int32_t business_id, const char* address,
                                   std::uint16_t port, char* err, int err_size) {
    return Create(out, business_id, address, port, err, err_size, true);
}

int vqos_destroy_api_handle(vqos_handle** inout) {
    // A null inout or a null *inout both return 0; FreeHandle ignores null.
    if (inout == nullptr) return 0;
    FreeHandle(*inout);
    *inout = nullptr;
    return 0;
}

int vqos_report(vqos_handle* h, const char* address, QOSRep* report) {
    if (h == nullptr || report == nullptr || h->count <= 0) return -1;
    // Terminates the caller's strings in place, so the report is modified even when nothing is
    // sent.
    report->CltID[VQOS_CS_STRING_LEN - 1] = '\0';
    report->ServerID[VQOS_CS_STRING_LEN - 1] = '\0';
    int chosen = h->current;
    if (address != nullptr) {
        chosen = -1;
        // The random start spreads reports among matching connds instead of always choosing the
        // lowest index.
        const int start = plat::Rand() % h->count;
        for (int i = 0; i < h->count && chosen < 0; ++i) {
            const int c = (start + i) % h->count;
            if ((h->connds[c].flags & kVqosFlagGameSvr) != 0 && vqos_connd_matches(h->connds[c], address)) chosen = c;
        }
        if (chosen < 0) return -1;
    }
    // The chosen connd index is mapped to its connection's socket.
    vqos_connection* conn = ConnectionOf(h, chosen);
    if (conn == nullptr) return -1;
    auto pkg = std::make_unique<QOSCSPkg>();
    pkg->Body.QOSRep = *report;
    return SendPkg(h, conn->socket, QOS_REP, pkg.get());
}

int vqos_speed_test(std::int32_t samples, vqos_handle* h) {
    if (h == nullptr || samples < 0) return -1;
    h->samples = samples;
    h->requested_flags = QOS_RESFLAG_SCORE;
    for (int c = 0; c < h->count; ++c) {
        vqos_connection& conn = h->connections[c];
        // Old scores are cleared first, so vqos_get_score fails for a connd until the new test
        // scores it.
        h->connds[conn.connd].score = 0;
        h->connds[conn.connd].flags &= ~kVqosFlagScore;
        conn.state = VQOS_SPEED_TEST;
        std::free(conn.samples);
        // At least one sample is allocated, so a count of 0 still leaves a non-null array.
        conn.samples = static_cast<vqos_sample*>(std::calloc(samples > 0 ? samples : 1, sizeof(vqos_sample)));
        // On allocation failure every connection is marked done and its samples freed, so no later
        // call sees a half-started test.
        if (conn.samples == nullptr) {
            for (int k = 0; k < h->count; ++k) {
                std::free(h->connections[k].samples);
                h->connections[k].samples = nullptr;
                h->connections[k].state = VQOS_DONE;
            }
            return -1;
        }
        // Starts at the maximum round trip and deviation with 100% loss. ScoreLocally uses these
        // values when no statistics could be computed.
        conn.measured = {QOS_MAX_RTT, QOS_MAX_STDDEV, 100, 0};
        conn.failures = 0;
    }
    Now(&h->now);
    // speed_start anchors the probe spacing in SpeedTestStep.
    h->speed_start = h->now;
    RunLoop(h);
    for (int c = 0; c < h->count; ++c) {
        // The pointer is nulled so that FreeHandle or the next test does not free it again.
        std::free(h->connections[c].samples);
        h->connections[c].samples = nullptr;
    }
    return 0;
}

int vqos_get_score(vqos_handle* h, const char* address, std::int32_t* score) {
    if (score == nullptr) return -1;
    *score = 0;
    if (h == nullptr || address == nullptr) return -1;
    // Searches in index order without a random start: the first scored connd with a game-server
    // list that matches.
    for (int c = 0; c < h->count; ++c) {
        const vqos_connd& connd = h->connds[c];
        if ((connd.flags & kVqosFlagScore) != 0 && (connd.flags & kVqosFlagGameSvr) != 0 &&
            vqos_connd_matches(connd, address)) {
            *score = connd.score;
            return 0;
        }
    }
    return -1;
}
