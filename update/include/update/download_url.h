// Download addresses and the download parameter record, shared by the file check (the
// repair-tool download) and the check download.
#pragma once

#include <cstdint>
#include <string>

#include "framework/download_manager.h"

// Default port of an address without one.
inline constexpr std::uint16_t kDefaultHttpPort = 80;
// Capacities of the record's texts, in characters with the terminator.
inline constexpr int kParamServerPathCount = 4096;
inline constexpr int kParamFolderCount = 260;
inline constexpr int kParamHostCount = 64;
inline constexpr int kParamAddressCount = 1024;

// Splits an address "http://host[:port]/dir/.../file" into the host, the server path
// ("dir/.../" with its last "/", without the file name, empty for a file at the root) and the
// port. `tag` is the class name of the caller's log lines ("CFreshUiProxy", "CDownload").
//  - The scheme, when there is one ("<letters>://" at the start), must be "http" in any case.
//    An address without a scheme starts with its host.
//  - The port is the decimal number after a ":" that stands before the first "/" after the
//    host's start (a ":" further on belongs to the path); it must be 1 to 65535. Without a
//    ":" the port is *port as given (the default).
//  - The host runs to that ":" or "/".
// 1 when a non-empty host followed by a "/" was found. 0 otherwise (another scheme, no "/"
// after the host, an empty host, a bad port, a null argument): *host and *serverPath are
// then empty and *port keeps the default. Logs the address, the port found and the result;
// a null tag gives the same answer without a log line (for a check of an address only).
int SplitDownloadUrlString(const char16_t* tag, const char16_t* url, std::u16string* host,
                           std::u16string* serverPath, std::uint16_t* port);

// The file name part of an address: the text after its last "\" or "/".
std::u16string UrlFileName(const char16_t* url);

// 1 when name can name a file in one folder: not blank, fewer than 260 characters, no "\",
// "/", ":" or control character, and not "." or "..".
int IsPlainFileName(const char16_t* name);

// Copies text into a record's UTF-16 field of `count` characters at byte `offset`; a text of
// count characters or more is not copied (the field stays zero). 1 when copied.
int PutRecordText(void* record, std::size_t offset, int count, const char16_t* text);
// Reads the UTF-16 field of `count` characters at byte `offset` up to its first zero.
std::u16string GetRecordText(const void* record, std::size_t offset, int count);

// The parameter record of the repair-tool download: cleared, then server path, the folder
// twice, time-out 5000 ms, flag 1, host (with its IPv4 address when it is a dotted
// address), port, and the service endpoints, whose hosts stay empty (the download goes only
// to the host of the address).
void BuildRepairParamRecord(DownloadParamRecord* record, const std::u16string& host,
                            const std::u16string& serverPath, std::uint16_t port,
                            const char16_t* folder);

// The parameter record of the check download: cleared, then server path, the save folder
// twice, time-out 5000 ms, flag 1, host, port and the full address at byte 17964.
void BuildCheckDownloadParamRecord(DownloadParamRecord* record, const std::u16string& host,
                                   const std::u16string& serverPath, std::uint16_t port,
                                   const char16_t* folder, const char16_t* url);
