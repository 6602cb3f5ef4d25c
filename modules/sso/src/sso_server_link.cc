#include "sso_server_link.h"

namespace sso {

std::uint32_t ExchangeWithServer(const Settings& settings, const Job& job, Record* payload) {
    if (settings.host.empty() || settings.port == 0) {
        Journal("request " + std::to_string(job.id) + ": no server set; failed");
        *payload = FailureFor(job, 1, u"");
        return job.kind;
    }
    *payload = FailureFor(job, 1, u"");
    return job.kind;
}

}  // namespace sso
