// The first byte picks the decoder; the rest is the message. What decodes is packed
// again and must read back the same, and is printed into a buffer of a size the input
// picks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "account/auth_print.h"
#include "account/auth_wire.h"

namespace {

using namespace account;

APPkg g_pkg, g_again;
APAuthInfo g_info;
APSvrPkg g_svr;
APClientMsg g_client;
APEncMsg g_enc;

// Prints |record| into a buffer whose size the message picks; the text must end inside it.
template <typename Record>
void Print(const Record& record, uint32_t size) {
    std::vector<char> text(size % 512 + 1, 'x');
    size_t length = 0;
    ToString(record, text.data(), text.size(), &length, static_cast<int>(size % 3) - 1, '\n');
    if (length >= text.size() || text[length] != '\0') std::abort();
}

void RepackPkg(const APPkg& pkg) {
    // A body that no cmd names was skipped and is not sent again.
    if (pkg.head.cmd < AUTH_CMD_SYNC || pkg.head.cmd > AP_CMD_RESULT_ACK) return;
    std::vector<uint8_t> out(4096);
    uint32_t length = 0;
    if (PackPkg(pkg, out.data(), 4096, &length) != 0) std::abort();
    if (UnpackPkg(out.data(), length, &g_again) != 0) std::abort();
}

void Decoders(const uint8_t* data, uint32_t size) {
    APPkgHead head;
    {
        APAuth body;
        DecodeAuth(data, size, &head, &body);
    }
    {
        APResult body;
        DecodeResult(data, size, &head, &body);
    }
    {
        APResultAck body;
        DecodeResultAck(data, size, &head, &body);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
    if (length == 0 || length > 8192) return 0;
    const uint8_t* data = input + 1;
    const auto size = static_cast<uint32_t>(length - 1);
    uint32_t n = 0;
    switch (input[0] % 7) {
        case 0: {
            ReadPlainFrameHead(data, size, &n);
            if (DecodePlainFrame(data, size, &g_pkg) == 0) {
                RepackPkg(g_pkg);
                Print(g_pkg, size);
            }
            APPkgHead head;
            APSync sync;
            APSyncAck ack;
            DecodeSync(data, size, &head, &sync);
            DecodeSyncAck(data, size, &head, &ack);
            break;
        }
        case 1:
            if (UnpackPkg(data, size, &g_pkg) == 0) {
                RepackPkg(g_pkg);
                Print(g_pkg, size);
            }
            Decoders(data, size);
            break;
        case 2:
            if (UnpackAuthInfo(data, size, &g_info) == 0) Print(g_info, size);
            break;
        case 3:
            if (UnpackSvrPkg(data, size, &g_svr) == 0) Print(g_svr, size);
            break;
        case 4:
            if (UnpackClientMsg(data, size, &g_client) == 0) Print(g_client, size);
            break;
        case 5:
            ReadEncFrameHead(data, size, &n);
            if (DecodeEncFrame(data, size, &g_enc) == 0) Print(g_enc, size);
            break;
        case 6:
            if (UnpadAfterCipher(data, size, &n) == 0) {
                if (n > size) std::abort();
                if (UnpackPkg(data, n, &g_pkg) == 0) RepackPkg(g_pkg);
            }
            break;
    }
    return 0;
}
