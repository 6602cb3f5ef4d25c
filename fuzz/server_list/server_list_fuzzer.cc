// Any bytes as "config\servers.json": either a list within every bound of the server block
// (rows terminated in their fields, the choice a listed row or none) or a refusal with a
// reason and an empty list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "server_list.h"

namespace {

template <class C, std::size_t N>
bool Terminated(const C (&field)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (field[i] == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ServerList list;
    std::string why;
    const bool ok =
        ParseServerList(std::string(reinterpret_cast<const char*>(data), size), &list, &why);
    if (!ok) {
        if (why.empty() || !list.servers.empty() || list.selected != -1) std::abort();
        return 0;
    }
    if (list.servers.size() > static_cast<std::size_t>(kMaxServers)) std::abort();
    if (list.selected < -1 || list.selected >= static_cast<std::int32_t>(list.servers.size())) {
        std::abort();
    }
    if (!Terminated(list.text)) std::abort();
    for (const ServerListEntry& s : list.servers) {
        if (!Terminated(s.row.name) || !Terminated(s.row.address) ||
            !Terminated(s.row.channel) || !Terminated(s.row.text) || s.row.port < 0 ||
            s.row.port > 65535 || s.row.dataLength != 0 || s.productLine < 0) {
            std::abort();
        }
    }
    return 0;
}
