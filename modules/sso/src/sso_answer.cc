/*
 * Turns a server answer record into a ServerAnswer, requiring an event of a known kind and keeping
 * the grant only when it names both an account and a service.
 */
#include "sso_answer.h"

namespace sso {

bool ReadServerAnswer(const Record& answer, std::uint32_t service, ServerAnswer* out, std::string* why) {
    ServerAnswer read;
    const Record* event = GetRecord(answer, u"dataEvent");
    if (!GetU32(answer, u"dwKind", &read.kind) || read.kind < 6528 || read.kind > 6534 || event == nullptr) {
        *why = "answer without an event";
        return false;
    }
    read.event = *event;
    if (const Record* grant = GetRecord(answer, u"dataGrant")) {
        ServerGrant& g = read.grant;
        g.service = service;
        GetU32(*grant, u"dwUin", &g.uin);
        GetU32(*grant, u"dwPriority", &g.priority);
        // The request's service takes precedence; only follow-ups, which pass 0, take the grant's
        // own dwServiceID.
        if (g.service == 0) GetU32(*grant, u"dwServiceID", &g.service);
        GetString(*grant, u"strNickName", &g.nick);
        GetBuffer(*grant, u"bufGrant", &g.bytes);
        read.hasGrant = g.service != 0 && g.uin != 0;
    }
    *out = std::move(read);
    return true;
}

}  // namespace sso
