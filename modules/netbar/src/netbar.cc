// The net-bar library stand-in: see netbar/netbar_control.h.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "netbar/netbar_control.h"

namespace {

// Zero-initialised, so answerSet starts at 0 and requests answer the default signature until a
// test sets it.
NetBarControl g_control{};

// Writes the value little-endian: 0x01020304 becomes 04 03 02 01.
void PutInt32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Copies at most size bytes and adds a terminator only when there is room. For example, a
// 26-character text into size 10 gives 10 bytes and no terminator.
void CopyError(const char* text, char* out, int size) {
    if (out == nullptr || size <= 0) return;
    const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(size));
    std::memcpy(out, text, n);
    if (n < static_cast<std::size_t>(size)) out[n] = '\0';
}

}  // namespace

// Every call returns the same object, so a test's settings reach every later request and its
// counters see every call.
extern "C" __attribute__((visibility("default"))) NetBarControl* NetBarControl() {
    return &g_control;
}

extern "C" __attribute__((visibility("default"))) int INFOGW_api_req_netbar_lv(
    int netBarId, std::uint32_t accountNumber, const char16_t* text, const void* input,
    int inputLength, void* signature, int* signatureLength, char* errorText, int errorSize) {
    // The arguments are recorded before any check, so calls with missing buffers are observed too.
    ++g_control.calls;
    g_control.netBarId = netBarId;
    g_control.accountNumber = accountNumber;
    g_control.textEmpty = text == nullptr || text[0] == u'\0' ? 1 : 0;
    g_control.inputLength = inputLength;
    // Cleared first so that a shorter input leaves no bytes of an earlier one; input beyond 1024
    // bytes is cut off.
    std::memset(g_control.input, 0, sizeof(g_control.input));
    if (input != nullptr && inputLength > 0) {
        std::memcpy(g_control.input, input,
                    std::min(static_cast<std::size_t>(inputLength), sizeof(g_control.input)));
    }
    // -1 marks a call that passed no length pointer.
    g_control.signatureCapacity = signatureLength != nullptr ? *signatureLength : -1;
    g_control.errorSize = errorSize;
    if (signature == nullptr || signatureLength == nullptr) return 2;
    const int capacity = *signatureLength;

    if (g_control.answerSet != 0) {
        // The copy is bounded by answerLength, the caller's capacity and the 1024-byte store, and
        // is never negative. For example, answerLength 2000 with capacity 46 copies 46 bytes yet
        // reports 2000.
        const int n = std::max(0, std::min({g_control.answerLength, capacity,
                                            static_cast<int>(sizeof(g_control.answer))}));
        std::memcpy(signature, g_control.answer, static_cast<std::size_t>(n));
        *signatureLength = g_control.answerLength;
        // One byte longer and zeroed, so a full 1024-byte errorText still ends in a terminator
        // before CopyError measures it.
        char error[sizeof(g_control.errorText) + 1] = {};
        std::memcpy(error, g_control.errorText, sizeof(g_control.errorText));
        CopyError(error, errorText, errorSize);
        return g_control.answerResult;
    }

    if (capacity < kNetBarDefaultSignatureSize) {
        CopyError("signature buffer too small", errorText, errorSize);
        return 1;
    }
    // Layout: the tag at bytes 0–5, the id at 6–9, the account at 10–13 and the 32-byte SHA-256 at
    // 14–45.
    auto* out = static_cast<std::uint8_t*>(signature);
    std::memcpy(out, "KDRMNB", 6);
    PutInt32(out + 6, static_cast<std::uint32_t>(netBarId));
    PutInt32(out + 10, accountNumber);
    unsigned int digestLength = 0;
    // Missing or non-positive input is hashed as zero bytes.
    if (EVP_Digest(input != nullptr && inputLength > 0 ? input : "", 
                   input != nullptr && inputLength > 0 ? static_cast<std::size_t>(inputLength) : 0,
                   out + 14, &digestLength, EVP_sha256(), nullptr) != 1) {
        CopyError("digest failed", errorText, errorSize);
        return 3;
    }
    *signatureLength = kNetBarDefaultSignatureSize;
    return 0;
}
