// The quality-of-service client: finds its connd servers over UDP, probes them, measures the
// network with speed tests and sends quality reports (QOSRep) to a connd chosen by address.
//
// Single-threaded and blocking: create waits for the connd list (up to three 2-second tries)
// and the probe (up to 3 s per request); a speed test takes at least (samples - 1) x 100 ms
// plus the answers. A handle is used by one thread at a time. Functions return 0 (or a byte
// count) on success and a negative value on failure; the create functions also write an
// error text into the caller's buffer. The random generator of the calling thread
// (plat/random.h) is seeded by every create.
#pragma once

#include <cstdint>

#include "qos/records.h"

struct vqos_handle;

// Creates a handle for `business_id`. A dotted address (only "1234567890.", an empty one
// included) is asked for the connd list, which is then probed; any other address (a host
// name) is taken as the only connd, with mask "0.0.0.0" so that it matches every report
// address. The address must be the listed connd's. 0 with *out set, or -1 with err holding
// one of "calloc err", "vqos_create_protohandle err", "vqos_get_qosconnd_iplist fail",
// "vqos_find_connd_by_ip fail" (cut to err_size - 1 characters).
int vqos_create_api_handle(vqos_handle** out, std::int32_t business_id, const char* address,
                           std::uint16_t port, char* err, int err_size);
// The same, always asking the address for the connd list.
int vqos_create_api_handle_by_list(vqos_handle** out, std::int32_t business_id, const char* address,
                                   std::uint16_t port, char* err, int err_size);
// Closes every socket and frees the handle; *inout = null. 0.
int vqos_destroy_api_handle(vqos_handle** inout);
// Sends the report to the first connd (from a random start) whose game-server list is known
// and matches `address`, or to the current connd when address is null. The send result
// (bytes sent, 0 when the socket would block), or negative: -1 no connd matches or the
// report cannot be packed, -2 a socket error, -3 nothing sent.
int vqos_report(vqos_handle* h, const char* address, QOSRep* report);
// Measures every connd with `samples` probes and asks each for its score, sending the
// statistics. 0, or -1 (no handle, a negative count, no memory).
int vqos_speed_test(std::int32_t samples, vqos_handle* h);
// The score of the first connd with a score and a game-server list that matches `address`.
// 0 with *score set; -1 (and *score 0) when none.
int vqos_get_score(vqos_handle* h, const char* address, std::int32_t* score);

// The local score of speed statistics, 0-100.
std::uint16_t vqos_calc_score(const QOSSpdData& data);
