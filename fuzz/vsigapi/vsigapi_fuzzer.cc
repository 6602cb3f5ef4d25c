// The signature library on any input: the first byte picks the login-signature decoder of
// either format, the net-bar decoder, the block-mode decryption, hex decoding, or the
// configuration load of the input as a file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "temp_client.h"
#include "vsigapi/vsigapi.h"

namespace {

// Path of the scratch folder, set once in LLVMFuzzerInitialize; every ini file and log written
// here goes under it.
std::string g_dir;
// Handles for the configurations with GameProtocol 0xDE and 0x82, opened once at start and shared
// by all inputs.
VsigHandle* g_de = nullptr;
VsigHandle* g_82 = nullptr;

// Overwrites g_dir/name with the text and returns the path even when the file could not be opened,
// so the caller's load then fails on its own.
std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = g_dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return path;
}

// Builds a full configuration with fixed keys and checks for the given protocol, saves it as
// base_<protocol>.ini and aborts when it cannot be loaded, since the decoder modes need both
// handles.
VsigHandle* Open(const char* protocol) {
    const std::string text = std::string("[Log]\nLogDir=") + g_dir +
                             "\nLogLevel=null\n[General]\nGameProtocol=" + protocol +
                             "\nWhetherEncyptSigPassword=0\nSignatureDecodePSW=SigKey0123456789\n"
                             "IIGWDecodePSW=NetBarKey0123456\nCheckServiceID=1\nApplicationId=7\n"
                             "CheckCltver=1\nCheckSigTime=0\nCheckUin=1\nCheckCltIP=1\n"
                             "AllowedTimeGap=10\nNetMaskBitCount=24\n";
    VsigHandle* h = nullptr;
    if (vsigapi_init(&h, WriteFile(std::string("base_") + protocol + ".ini", text).c_str()) != 0)
        std::abort();
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Static so the folder outlives the handles, whose logs go into it.
    static const kdrm_test::TempFolder folder("fuzz_vsigapi");  // removed at exit
    if (!folder.ok()) std::abort();
    g_dir = folder.path();
    g_de = Open("0xDE");
    g_82 = Open("0x82");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the case, e.g. byte 7 gives 7 % 6 = 1, the 0x82 decoder.
    const std::uint8_t mode = data[0] % 6;
    const unsigned char* body = data + 1;
    // The body is capped at 4096 bytes, the size of case 3's output buffer: 5000 input bytes give
    // len 4096.
    const int len = static_cast<int>(size - 1 > 4096 ? 4096 : size - 1);
    VsigConnInfo conn{4242, 0x0100007F, 0, 9};
    switch (mode) {
        case 0:
        case 1: {
            VsigHandle* h = mode == 0 ? g_de : g_82;
            unsigned char key[16];
            // The status is read for indices 0 to 95, and only after a decode that succeeded.
            if (vsigapi_decode_sign(h, body, len, &conn, key) == 0)
                for (int i = 0; i < 96; ++i) vsigapi_get_status(h, 0, static_cast<signed char>(i));
            break;
        }
        case 2: {
            unsigned char out[6];
            vsigapi_decode_netbar_sign(g_de, reinterpret_cast<const char*>(body), len, 4242, 60, out);
            break;
        }
        case 3: {
            unsigned char out[4096];
            // An even length is passed as is and an odd one halved: len 9 gives 4.
            int out_len = len % 2 == 0 ? len : len / 2;
            static const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            vsigapi_decrypt(body, len, kKey, out, &out_len);
            break;
        }
        case 4: {
            unsigned char out[256];
            int out_len = sizeof out;
            vsigapi_hex_decode(reinterpret_cast<const char*>(body), len, out, &out_len);
            break;
        }
        case 5: {
            // The log stays in the scratch folder whatever the input says.
            const std::string path = WriteFile(
                "input.ini", "[Log]\nLogDir=" + g_dir + "\nLogLevel=null\n" +
                                 std::string(reinterpret_cast<const char*>(body),
                                             static_cast<std::size_t>(len)));
            VsigHandle* h = nullptr;
            if (vsigapi_init(&h, path.c_str()) == 0) {
                unsigned char sig[512] = {0};
                int sig_len = sizeof sig;
                // A test signature is made with the input's configuration and decoded again by the
                // same handle.
                if (vsigapi_create_test_sign(h, &conn, "TestKey_16_chars", sig, &sig_len) == 0)
                    vsigapi_decode_sign(h, sig, sig_len, &conn, nullptr);
                vsigapi_destroy(&h);
            }
            char value[64];
            // The key is read even when the load refused the file.
            vsigapi_read_ini(path.c_str(), "General", "GameProtocol", value, sizeof value);
            break;
        }
    }
    return 0;
}
