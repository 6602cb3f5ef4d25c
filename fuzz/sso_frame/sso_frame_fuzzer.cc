// A header past the limit is refused, a body that does not decode whole is refused, an answer
// without an event of a known kind is refused with a reason; a grant kept names an account
// and a service (the request's own when it has one); what is read encodes back to its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sso_answer.h"
#include "sso_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sso::kFrameHeaderBytes) return 0;
    unsigned char header[sso::kFrameHeaderBytes];
    std::memcpy(header, data, sizeof header);
    const std::uint32_t announced =
        header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    std::uint32_t length = 0;
    const bool accepted = sso::FrameBodyLength(header, &length);
    if (length != announced || accepted != (announced <= sso::kMaxEncodedBytes)) std::abort();
    if (!accepted) return 0;
    if (size - sizeof header < length) return 0;  // cut short: the platform waits, then fails
    const std::string_view body(reinterpret_cast<const char*>(data) + sizeof header, length);
    sso::Record record;
    if (!sso::Decode(body, &record)) return 0;
    std::string again;
    if (!sso::Encode(record, &again) || again != body) std::abort();

    // Requests of a service, and follow-ups that carry none.
    for (const std::uint32_t service : {26u, 0u}) {
        sso::ServerAnswer answer;
        std::string why;
        if (!sso::ReadServerAnswer(record, service, &answer, &why)) {
            if (why.empty()) std::abort();
            continue;
        }
        if (answer.kind < 6528 || answer.kind > 6534) std::abort();
        if (answer.hasGrant && (answer.grant.uin == 0 || answer.grant.service == 0)) std::abort();
        if (answer.hasGrant && service != 0 && answer.grant.service != service) std::abort();
    }
    return 0;
}
