// The client's records and internal operations: for the library and its tests only.
#pragma once

#include <cstdint>

#include "qos/records.h"
#include "vos/time.h"
#include "vqos/vqos.h"

struct VdrMeta;
struct VdrMetaLib;

// How long the client waits; the defaults are the protocol's, tests lower them.
struct vqos_limits {
    int list_try_ms;      // each try for the connd list
    int answer_ms;        // a QOS_GET_REQ without answer
    int probe_ms;         // a speed-test probe without answer
    int probe_spacing_ms; // between two probes of one connd
    int pass_ms;          // the wait of each loop pass
};
inline constexpr vqos_limits kVqosDefaultLimits = {2000, 3000, 3000, 100, 10};
// Replaces the limits for the whole process (null: the defaults). For tests.
void vqos_set_limits(const vqos_limits* limits);
const vqos_limits& vqos_get_limits();

inline constexpr int kVqosMaxConnections = 64;
inline constexpr int kVqosListTries = 3;
inline constexpr int kVqosMaxSendFailures = 3;
inline constexpr std::uint32_t kVqosFlagFilled = 16;
inline constexpr std::uint32_t kVqosFlagGameSvr = 8;
inline constexpr std::uint32_t kVqosFlagQosList = 4;
inline constexpr std::uint32_t kVqosFlagScore = 2;
inline constexpr std::uint32_t kVqosFlagNoAnswer = 0x80000000u;

enum vqos_conn_state { VQOS_SPEED_TEST = 1, VQOS_TO_ASK = 2, VQOS_ASKED = 3, VQOS_DONE = 4 };
enum vqos_sample_state { VQOS_SAMPLE_NEW = 0, VQOS_SAMPLE_SENT = 1, VQOS_SAMPLE_LOST = 2, VQOS_SAMPLE_ANSWERED = 3 };

struct vqos_protohandle {
    const VdrMetaLib* cs;
    const VdrMeta* cs_head;
    const VdrMeta* cs_body;
    const VdrMeta* cs_pkg;
    const VdrMetaLib* ss;
    const VdrMeta* ss_head;
    const VdrMeta* ss_body;
    const VdrMeta* ss_pkg;
};

struct vqos_sample {
    std::uint32_t seq;
    vos_timeval send_time;
    std::int32_t rtt;
    std::int32_t state;
};

struct vqos_connection {
    std::int32_t socket;
    std::int32_t connd;
    std::int32_t state;
    vqos_sample* samples;
    vos_timeval request_time;
    QOSSpdData measured;
    std::int32_t failures;
    std::uint32_t request_seq;  // Seq of the last QOS_GET_REQ: only its answer counts
};

struct vqos_connd_addr {
    char address[32];
    std::uint32_t port;
};

struct vqos_connd {
    char address[128];
    std::uint32_t flags;
    std::uint16_t score;
    std::uint16_t qos_count;
    std::uint16_t group;
    QOSCSQos qos[QOS_CS_MAX_QOSLIST];
    std::int32_t connd_count;
    vqos_connd_addr connds[QOS_CS_MAX_CONNDIP];
    char mask[32];
    std::int32_t gamesvr_count;
    char gamesvr[QOS_CS_MAX_GAMESVR][32];
};

struct vqos_handle {
    vqos_protohandle* proto;
    std::int32_t requested_flags;
    std::int32_t business_id;
    std::int32_t current;
    std::int32_t count;
    vqos_connection* connections;
    vqos_connd* connds;
    vos_timeval now;
    vos_timeval speed_start;
    std::int32_t highest_socket;
    std::uint32_t sequence;
    std::int32_t samples;
};

// Whole milliseconds from `from` to `to`.
std::int64_t vqos_elapsed_ms(const vos_timeval& from, const vos_timeval& to);
// The statistics of a connection's n samples, or -1 (no sample, or every one excluded).
// Lost samples count 3000 ms; round trips below 0 or above 6000 ms are left out.
int vqos_calc_spd_data(const vqos_connection& conn, int n, QOSSpdData* out);
// Whether `address` falls under the connd's mask or is one of its game servers.
bool vqos_connd_matches(const vqos_connd& connd, const char* address);
