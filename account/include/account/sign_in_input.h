// What a host that signs in by itself (kdrm-signin) reads
// before it calls ILogin::VerifyAccount: lines of a small file that holds a password, and the
// AccountEntry made from an account text. Header only, over the platform's text helpers.
//
// A sign-in file is UTF-8, its lines ending with LF or CR LF; only the first lines the caller
// asks for are read, each taken whole (no trimming beyond the line end). Every buffer that held
// the file's bytes is wiped before it is freed; the caller wipes the lines it gets.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_contract.h"
#include "plat/codepage.h"
#include "plat/wipe.h"

namespace sign_in_input {

// A sign-in file is a few short lines: anything larger is refused rather than read.
inline constexpr std::size_t kMaxFileBytes = 4096;

// Reads the first `count` lines of the regular file at `hostPath` into *lines (wiped and
// replaced). false with a reason in *error when the file cannot be opened, is not a regular
// file, is larger than kMaxFileBytes, or has fewer than `count` lines; *lines is then empty.
// The reason never carries the file's content.
inline bool ReadLines(const std::string& hostPath, std::size_t count,
                      std::vector<std::string>* lines, std::string* error) {
    for (std::string& line : *lines) plat::Wipe(line);
    lines->clear();
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *error = "cannot open " + hostPath + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = hostPath + " is not a regular file";
        return false;
    }
    char buffer[kMaxFileBytes + 1];
    plat::WipeOnExit guard(buffer);
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            *error = "cannot read " + hostPath + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        if (size > kMaxFileBytes) break;
    }
    ::close(fd);
    if (size > kMaxFileBytes) {
        *error = hostPath + " is larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    std::size_t start = 0;
    while (lines->size() < count && start < size) {
        std::size_t end = start;
        while (end < size && buffer[end] != '\n') ++end;
        std::size_t stop = end;
        if (stop > start && buffer[stop - 1] == '\r') --stop;
        lines->emplace_back();
        lines->back().reserve(stop - start + 1);  // no reallocation leaves a copy behind
        lines->back().assign(buffer + start, stop - start);
        start = end + 1;
    }
    if (lines->size() < count) {
        for (std::string& line : *lines) plat::Wipe(line);
        lines->clear();
        *error = hostPath + " has fewer than " + std::to_string(count) + " lines";
        return false;
    }
    return true;
}

// *entry = an AccountEntry whose account is `account` (UTF-8) and whose display name is
// empty. false when the text is empty, not UTF-8, or does not fit the entry.
inline bool MakeAccountEntry(std::string_view account, AccountEntry* entry) {
    std::memset(entry, 0, sizeof(*entry));
    const auto text = plat::Utf8ToUtf16(account, plat::ConvertMode::kStrict);
    if (!text || text.value().empty() || text.value().size() >= kAccountTextCount) return false;
    std::memcpy(entry->account, text.value().c_str(),
                (text.value().size() + 1) * sizeof(char16_t));
    return true;
}

}  // namespace sign_in_input
