// What the platform keeps about accounts in its state, and the exchange of one request with
// the server of "SSOPlatform.ini".
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "account/sso_platform.h"
#include "sso_core.h"
#include "sso_value.h"

namespace sso {

// The whole text as an unsigned 32-bit decimal number; false for anything else.
bool ParseAccountNumber(const std::u16string& text, std::uint32_t* number);

// The platform's account list (ISSOPlatform::GetAccountList records) from the state.
bool AccountList(const StateFile& state, std::vector<Value>* list);
// Notes a ticket of `service` for an account; the ticket granting bytes are kept for later
// requests without a password.
bool NoteTicket(StateFile& state, std::uint32_t uin, const std::u16string& account,
                const std::u16string& nick, std::uint32_t service, std::uint32_t priority,
                const std::string& grant);
// The grant of the account's ticket of the highest priority; false when none is held.
bool HeldGrant(const StateFile& state, std::uint32_t uin, std::string* grant);
// Forgets the account's tickets of `services`.
bool DropTickets(StateFile& state, std::uint32_t uin, const std::set<std::uint32_t>& services);

// The common values of an answer to `job`, and a failure of `errorType` with `reason`.
Record AnswerFor(const Job& job);
Record FailureFor(const Job& job, std::int32_t errorType, const std::u16string& reason);

// Runs `job` against the server; on the worker thread. The event kind and its payload.
std::uint32_t ExchangeWithServer(Core& core, const Job& job, Record* payload);
// At the module's unload.
void FreeServerLink();

}  // namespace sso
