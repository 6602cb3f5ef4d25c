// What the server's answer frame says, apart from how it travelled: the event for the
// requesting window and, with an issued ticket, the grant the platform keeps.
#pragma once

#include <cstdint>
#include <string>

#include "sso_value.h"

namespace sso {

struct ServerGrant {
    std::uint32_t uin = 0;
    std::uint32_t priority = 0;
    std::uint32_t service = 0;  // the request's service, else the one the grant names
    std::u16string nick;
    std::string bytes;
};

struct ServerAnswer {
    std::uint32_t kind = 0;  // 6528-6534
    Record event;
    bool hasGrant = false;   // a grant with an account and a service
    ServerGrant grant;
};

// Reads the answer record ("dwKind", "dataEvent", "dataGrant") to a request of `service`
// (0 for follow-ups of a sign-in, which carry none). False with *why when it names no event
// of a known kind; a grant without account or service is left out.
bool ReadServerAnswer(const Record& answer, std::uint32_t service, ServerAnswer* out, std::string* why);

}  // namespace sso
