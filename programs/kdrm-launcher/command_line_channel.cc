/*
 * Lets the launcher take its whole command line from a descriptor instead of from argv, so
 * arguments need not appear where other processes could list them. OpenClosedStandardDescriptors
 * runs first and fills closed descriptors 0-2 with /dev/null, returning a mask of which were
 * closed. UseCommandLineChannel then checks that the option stands alone as the first argument and
 * reads NUL-separated UTF-8 words through ReadCommandLineChannel. It replaces everything after the
 * program name with those words and sets the process command line. Temporary copies of the text
 * are wiped along the way. ProcHidesProcesses and HoldsSecrets help decide whether a visible
 * command line would expose anything.
 */
#include "command_line_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/wipe.h"
#include "shown_command_line.h"

namespace launcher {

// "-" stands for descriptor 0. Otherwise it accepts 1 to 4 decimal digits up to 1023, with no sign
// or spaces: "12" gives 12, while "1024" and "01023" are refused. On failure *fd is left
// unchanged.
bool ParseCommandLineFd(const std::string& text, int* fd) {
    if (text == "-") {
        *fd = 0;
        return true;
    }
    if (text.empty() || text.size() > 4) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 1023) return false;
    *fd = value;
    return true;
}

// For each of descriptors 0 to 2 that is closed, /dev/null is opened in its place, and the
// descriptor's bit is set in the result. For example, if only descriptor 1 was closed, the result
// is 2. If the open fails, the descriptor stays closed but its bit is still set.
unsigned OpenClosedStandardDescriptors() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        closed |= 1u << fd;
        // The lowest free number: this one, as those below it are open by now.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    return closed;
}

namespace {

// Done with the channel: a standard descriptor is pointed at /dev/null (closed, its number
// would go to the next file opened, and every child inherits 0-2), any other is closed.
void LetGoOfChannel(int fd) {
    if (fd > 2) {
        ::close(fd);
        return;
    }
    // This temporary descriptor is close-on-exec. Only the dup2 copy is inherited.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        ::close(fd);  // better a free number than the secrets' file handed on
        return;
    }
    ::dup2(null, fd);  // without close-on-exec: children get it as their own
    ::close(null);
}

}  // namespace

// Reads up to end of file, at most kMaxCommandLineBytes bytes, and releases the channel whether or
// not the read succeeded. Words are split at each NUL, and one trailing NUL is dropped: "a\0b\0"
// gives {"a", "b"}, "a\0\0" gives {"a", ""}, and empty input gives no words. *arguments is written
// only when every word is valid UTF-8.
bool ReadCommandLineChannel(int fd, std::vector<std::string>* arguments, std::string* error) {
    if (::fcntl(fd, F_GETFD) < 0) {
        *error = "descriptor " + std::to_string(fd) + " is not open";
        return false;
    }
    std::string text;
    plat::WipeStringOnExit wipeText(text);
    text.reserve(kMaxCommandLineBytes + 1);
    bool ok = true;
    char buffer[4096];
    plat::WipeOnExit wipeBuffer(buffer);
    for (;;) {
        // The read is limited so that at most one byte past the limit is ever taken in, which is
        // enough to detect a line that is too long. room is at least 1 here, because the loop
        // stops as soon as the limit is passed.
        const std::size_t room = kMaxCommandLineBytes + 1 - text.size();
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = "descriptor " + std::to_string(fd) + " cannot be read: " + std::strerror(errno);
            ok = false;
            break;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxCommandLineBytes) {
            *error = "the command line on descriptor " + std::to_string(fd) + " is longer than " +
                     std::to_string(kMaxCommandLineBytes) + " bytes";
            ok = false;
            break;
        }
    }
    LetGoOfChannel(fd);
    if (!ok) return false;
    if (!text.empty() && text.back() == '\0') text.pop_back();
    std::vector<std::string> words;
    if (!text.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find('\0', start);
            words.emplace_back(text, start, end == std::string::npos ? std::string::npos
                                                                     : end - start);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!plat::Utf8ToUtf16(words[i]).ok()) {
            *error = "argument " + std::to_string(i + 1) + " on descriptor " + std::to_string(fd) +
                     " is not UTF-8";
            for (std::string& w : words) plat::Wipe(w);
            return false;
        }
    }
    *arguments = std::move(words);
    return true;
}

// Returns 0 when argv[1] is not the option, -1 with *error set, or 1 after replacing the
// arguments. Only two forms are accepted: "option N" with exactly three arguments, or "option=N"
// with exactly two.
int UseCommandLineChannel(std::vector<std::string>* arguments, std::string* error,
                          unsigned closedAtStart) {
    std::string value;
    const std::string option = kCommandLineFdOption;
    if (arguments->size() < 2) return 0;
    const std::string& first = (*arguments)[1];
    if (first != option && first.rfind(option + "=", 0) != 0) return 0;
    if (first == option && arguments->size() == 3) {
        value = (*arguments)[2];
    } else if (first.rfind(option + "=", 0) == 0 && arguments->size() == 2) {
        value = first.substr(option.size() + 1);
    } else {
        *error = option + " carries the whole command line: no other argument may come with it";
        return -1;
    }
    int fd = -1;
    if (!ParseCommandLineFd(value, &fd)) {
        *error = option + " " + value + ": not a descriptor number or \"-\"";
        return -1;
    }
    // Such a descriptor is /dev/null by now: the caller meant one that was never there.
    if (fd <= 2 && (closedAtStart & (1u << fd)) != 0) {
        *error = "descriptor " + std::to_string(fd) + " is not open";
        return -1;
    }
    std::vector<std::string> words;
    if (!ReadCommandLineChannel(fd, &words, error)) return -1;
    arguments->resize(1);
    arguments->insert(arguments->end(), words.begin(), words.end());
    // arguments now holds its own copies, so these are wiped.
    for (std::string& w : words) plat::Wipe(w);
    std::vector<std::u16string> line;
    for (const std::string& a : *arguments)
        line.push_back(plat::Utf8ToUtf16(a, plat::ConvertMode::kSubstitute).value());
    plat::SetCommandLine(plat::JoinCommandLine(line));
    for (std::u16string& w : line) plat::Wipe(w);
    return 1;
}

// Only proc-type mounts on /proc are considered. The last such line decides, and within it the
// last hidepid= option decides. "rw,hidepid=2" gives true and "hidepid=0" gives false. A later
// /proc mount without the option resets the result to false.
bool ProcHidesProcesses(const std::string& mountinfo) {
    std::istringstream lines(mountinfo);
    std::string line;
    bool hidden = false;
    while (std::getline(lines, line)) {
        // "id parent major:minor root mountpoint options ... - type source superoptions"
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point) || point != "/proc") continue;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source, options;
        if (!(tail >> type >> source >> options) || type != "proc") continue;
        // The last mount on /proc is the one seen.
        hidden = false;
        std::istringstream each(options);
        std::string option;
        while (std::getline(each, option, ',')) {
            if (option.rfind("hidepid=", 0) != 0) continue;
            const std::string value = option.substr(8);
            hidden = value != "0" && value != "off";
        }
    }
    return hidden;
}

// Builds the line as it would appear for a program named kdrm-launcher followed by these words.
// Any difference in the masked form that ShowableCommandLine produces counts as a secret. Both
// copies are wiped afterwards.
bool HoldsSecrets(const std::vector<std::string>& words) {
    std::vector<std::u16string> line{u"kdrm-launcher"};
    for (const std::string& w : words)
        line.push_back(plat::Utf8ToUtf16(w, plat::ConvertMode::kSubstitute).value());
    std::u16string text = plat::JoinCommandLine(line);
    const bool secret = ShowableCommandLine(text, LauncherOptionLetters(u"")) != text;
    plat::Wipe(text);
    for (std::u16string& w : line) plat::Wipe(w);
    return secret;
}

}  // namespace launcher
