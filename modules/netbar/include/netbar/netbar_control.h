// The control of the net-bar library stand-in ("Vabel\iigw_client_api.dll"): tests reach it
// through the library's export "NetBarControl" and set its answer or read its calls.
//
// By default the request answers 0 and a signature of its inputs: "KDRMNB", the net-bar id
// and the account number (int32 little-endian each), then the SHA-256 of the input data
// (46 bytes); a signature buffer too small for it answers 1 with an error text.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct NetBarControl {
    // Set by tests. With `answerSet` the request copies min(answerLength, its buffer) bytes
    // of `answer`, reports answerLength as the length (whatever it is) and answers
    // `answerResult`; `errorText` is copied into the caller's error buffer up to its size,
    // without a terminator when it fills it.
    std::int32_t answerSet;
    std::uint8_t answer[1024];
    std::int32_t answerLength;
    std::int32_t answerResult;
    char errorText[1024];
    // Observed: the calls and the last call's arguments.
    std::int32_t calls;
    std::int32_t netBarId;
    std::uint32_t accountNumber;
    std::int32_t textEmpty;  // the text argument was empty
    std::int32_t inputLength;
    std::uint8_t input[1024];
    std::int32_t signatureCapacity;
    std::int32_t errorSize;
};
#pragma pack(pop)

inline constexpr char kNetBarControlExport[] = "NetBarControl";
using PFN_NetBarControl = NetBarControl* (*)();
inline constexpr int kNetBarDefaultSignatureSize = 46;
