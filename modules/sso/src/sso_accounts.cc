/*
 * Keeps sign-in tickets in the state record under "arAccounts". There is one record per account
 * number (dwUin), holding its account text, nickname and an "arTickets" array with at most one
 * ticket per service, each with a priority and grant bytes. NoteTicket and DropTickets change this
 * inside StateFile::Update callbacks, replacing a missing or mistyped array with an empty one as
 * they go. AccountList and HeldGrant only read a copy, skipping entries of the wrong type.
 * AccountList reshapes each account that has tickets into the entry layout answers use, and
 * AnswerFor and FailureFor start the answer records for a job.
 */
#include <algorithm>

#include "sso_server_link.h"

namespace sso {

namespace {

// Returns the accounts array, first putting an empty array in place of a missing or non-array
// "arAccounts", so callers can always append to the result.
std::vector<Value>* AccountsOf(Record* state) {
    Value* accounts = state->Find(u"arAccounts");
    if (accounts == nullptr || accounts->type != Type::kArray) {
        state->Put(u"arAccounts", Value::Array({}));
        accounts = state->Find(u"arAccounts");
    }
    return &accounts->items;
}

}  // namespace

bool ParseAccountNumber(const std::u16string& text, std::uint32_t* number) {
    return SSOParseAccountNumber(text, number);
}

// Fails only when the state cannot be read; a state with no accounts array gives true and an empty
// list. Accounts whose ticket array is missing or empty are left out, and absent fields read as 0
// or empty text.
bool AccountList(const StateFile& state, std::vector<Value>* list) {
    Record current;
    if (!state.Read(&current)) return false;
    list->clear();
    const std::vector<Value>* accounts = GetArray(current, u"arAccounts");
    if (accounts == nullptr) return true;
    for (const Value& account : *accounts) {
        if (account.type != Type::kRecord) continue;
        const std::vector<Value>* tickets = GetArray(account.record, u"arTickets");
        if (tickets == nullptr || tickets->empty()) continue;
        std::uint32_t uin = 0, maxPriority = 0;
        GetU32(account.record, u"dwUin", &uin);
        std::vector<Value> services;
        for (const Value& ticket : *tickets) {
            std::uint32_t service = 0, priority = 0;
            if (ticket.type != Type::kRecord) continue;
            GetU32(ticket.record, u"dwServiceID", &service);
            GetU32(ticket.record, u"dwPriority", &priority);
            // For example, tickets with priorities 3 and 7 give dwMaxTGTPriority 7 and two service
            // entries, one for each ticket record.
            maxPriority = std::max(maxPriority, priority);
            Record entry;
            entry.Put(u"dwTGTServiceID", Value::U32(service));
            services.push_back(Value::Of(std::move(entry)));
        }
        std::u16string text, nick;
        GetString(account.record, u"strAccountValue", &text);
        GetString(account.record, u"strNickName", &nick);
        Record entry;
        entry.Put(u"dwMaxTGTPriority", Value::U32(maxPriority));
        entry.Put(u"SSO_Account_TGTInfoList", Value::Array(std::move(services)));
        entry.Put(u"dwSSO_Account_dwAccountUin", Value::U32(uin));
        // The account text goes in as a one-element array.
        entry.Put(u"SSO_Account_AccountValueList", Value::Array({Value::String(text)}));
        entry.Put(u"strSSO_Account_strNickName", Value::String(nick));
        list->push_back(Value::Of(std::move(entry)));
    }
    return true;
}

bool NoteTicket(StateFile& state, std::uint32_t uin, const std::u16string& account,
                const std::u16string& nick, std::uint32_t service, std::uint32_t priority,
                const std::string& grant) {
    // A state no key opens any more (a lost or damaged key) would hold no sign-in for good:
    // a new ticket starts it anew, the old file kept aside.
    return state.Update([&](Record* current) {
        std::vector<Value>* accounts = AccountsOf(current);
        Record* found = nullptr;
        for (Value& a : *accounts) {
            std::uint32_t id = 0;
            // There is no break, so if an account number appears twice, the last match is the one
            // updated.
            if (a.type == Type::kRecord && GetU32(a.record, u"dwUin", &id) && id == uin) {
                found = &a.record;
            }
        }
        if (found == nullptr) {
            // New accounts stop at kMaxEntries; the callback returns false to refuse the change.
            if (accounts->size() >= kMaxEntries) return false;
            Record fresh;
            fresh.Put(u"dwUin", Value::U32(uin));
            accounts->push_back(Value::Of(std::move(fresh)));
            found = &accounts->back().record;
        }
        // The account text and nickname are overwritten with the values that came with the latest
        // ticket.
        found->Put(u"strAccountValue", Value::String(account));
        found->Put(u"strNickName", Value::String(nick));
        Value* tickets = found->Find(u"arTickets");
        if (tickets == nullptr || tickets->type != Type::kArray) {
            found->Put(u"arTickets", Value::Array({}));
            tickets = found->Find(u"arTickets");
        }
        // Removing any earlier ticket of the same service keeps one ticket per service. It also
        // frees that slot before the cap check below, so replacing a ticket succeeds even when the
        // list is full.
        std::erase_if(tickets->items, [&](const Value& t) {
            std::uint32_t id = 0;
            return t.type == Type::kRecord && GetU32(t.record, u"dwServiceID", &id) && id == service;
        });
        Record ticket;
        ticket.Put(u"dwServiceID", Value::U32(service));
        ticket.Put(u"dwPriority", Value::U32(priority));
        ticket.Put(u"bufGrant", Value::Buffer(grant));
        if (tickets->items.size() >= kMaxEntries) return false;
        tickets->items.push_back(Value::Of(std::move(ticket)));
        return true;
    }, true);
}

// Picks the grant with the highest priority across every record for the account. On a tie the
// first one met is kept, so priorities 2, 5, 5 give the first 5. Tickets without bufGrant are
// skipped. False means no grant was found or the state could not be read.
bool HeldGrant(const StateFile& state, std::uint32_t uin, std::string* grant) {
    Record current;
    if (!state.Read(&current)) return false;
    const std::vector<Value>* accounts = GetArray(current, u"arAccounts");
    if (accounts == nullptr) return false;
    bool found = false;
    std::uint32_t best = 0;
    for (const Value& a : *accounts) {
        std::uint32_t id = 0;
        if (a.type != Type::kRecord || !GetU32(a.record, u"dwUin", &id) || id != uin) continue;
        const std::vector<Value>* tickets = GetArray(a.record, u"arTickets");
        if (tickets == nullptr) continue;
        for (const Value& t : *tickets) {
            std::uint32_t priority = 0;
            std::string bytes;
            if (t.type != Type::kRecord || !GetBuffer(t.record, u"bufGrant", &bytes)) continue;
            GetU32(t.record, u"dwPriority", &priority);
            if (!found || priority > best) {
                *grant = std::move(bytes);
                best = priority;
                found = true;
            }
        }
    }
    return found;
}

// Removes this account's tickets whose service is in `services`. The callback returns true only
// when at least one ticket was erased.
bool DropTickets(StateFile& state, std::uint32_t uin, const std::set<std::uint32_t>& services) {
    return state.Update([&](Record* current) {
        bool changed = false;
        for (Value& a : *AccountsOf(current)) {
            std::uint32_t id = 0;
            if (a.type != Type::kRecord || !GetU32(a.record, u"dwUin", &id) || id != uin) continue;
            Value* tickets = a.record.Find(u"arTickets");
            if (tickets == nullptr || tickets->type != Type::kArray) continue;
            changed |= std::erase_if(tickets->items, [&](const Value& t) {
                std::uint32_t service = 0;
                return t.type == Type::kRecord && GetU32(t.record, u"dwServiceID", &service) &&
                       services.count(service) != 0;
            }) != 0;
        }
        return changed;
    });
}

// uin starts at 0 and the parse's success is not checked.
Record AnswerFor(const Job& job) {
    Record r;
    std::uint32_t uin = 0;
    ParseAccountNumber(job.account, &uin);
    r.Put(u"strSSO_In_Params_strInAccountValue", Value::String(job.account));
    r.Put(u"dwSSO_Account_dwAccountUin", Value::U32(uin));
    r.Put(u"dwSSO_In_Params_dwInServiceID", Value::U32(job.service));
    return r;
}

// Builds on AnswerFor with a failed result; an empty reason is left out instead of being stored as
// empty text.
Record FailureFor(const Job& job, std::int32_t errorType, const std::u16string& reason) {
    Record r = AnswerFor(job);
    r.Put(u"bSSO_Result_bSucceed", Value::Bool(false));
    r.Put(u"nSSO_Result_nErrorType", Value::I32(errorType));
    if (!reason.empty()) r.Put(u"strSSO_Result_Failed_strReason", Value::String(reason));
    return r;
}

}  // namespace sso
