// The scripted account of the login core's tests ("loginacct.dll"): an IAccount that writes
// every call it receives, with its arguments, into a control block the test reads, returns
// what the control block says, and hands its event sink to the test so the test can answer
// as an account would. Positions 29 and 30 (message sink, "Empty" message) are the account
// base's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "account/account_contract.h"

// The scripted account; its module serves it under this id.
inline constexpr ComponentId kScriptedAccountId = 0x2100101;
// An id the module lists whose creator gives nothing.
inline constexpr ComponentId kScriptedAccountNoCreate = 0x2100102;

struct ScriptedAccountControl {
    std::vector<std::string> calls;       // "Initialize 5,0,0", "VerifyAccount 123,ab,1,0", ...
    IAccountEventSink* sink = nullptr;    // from SetEventSink
    std::int32_t initializeResult = 1;
    std::int32_t valueResult = 7;         // what every other value-returning call gives
    bool webResult = true;
    std::int32_t guardNeedsInput = 0;     // what GetPasswordGuardItem says of the KX token
    int live = 0;                         // accounts alive now
    // VerifyAccount copies this many digest bytes into lastDigest (the caller's buffer must
    // hold them: 16 from a typed password, 128 from a login token); 0 copies none.
    std::int32_t digestBytes = 0;
    std::vector<std::uint8_t> lastDigest;
};

using PFN_ScriptedAccountControl = ScriptedAccountControl* (*)();
inline constexpr char kScriptedAccountControlExport[] = "GetScriptedAccountControl";
