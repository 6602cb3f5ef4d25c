// The server list reader's own object (libkdrm_server_list.so), carried as bytes inside the
// module and loaded from memory at the first list read (server_list_object.cc).
#pragma once

extern "C" {
__attribute__((visibility("hidden"))) extern const unsigned char kdrm_server_list_object[];
__attribute__((visibility("hidden"))) extern const unsigned char kdrm_server_list_object_end[];
}
