// The server list's reading with JsonCpp (server_list.cc): an object of its own, carried inside
// the module and loaded at the first list read (server_list_object.cc), so that no start of
// the module, a file check's for one, loads JsonCpp.
#include "server_list_reader.h"

#include <utility>

extern "C" __attribute__((visibility("default"))) bool KdrmReadServerList(std::string* bytes,
                                                                          ServerList* out,
                                                                          std::string* why) {
    return ParseServerList(std::move(*bytes), out, why);
}
