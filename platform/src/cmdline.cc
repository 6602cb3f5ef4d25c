// Command-line splitting and joining, and this process's command-line text.
#include "plat/cmdline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "plat/codepage.h"

namespace plat {

namespace {

// Only space and tab separate arguments; a newline stays inside an argument.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view text) {
    std::vector<std::u16string> args;
    std::size_t i = 0;
    const std::size_t n = text.size();

    // The program name: up to the first blank outside quotes; quotes dropped, no escapes.
    std::u16string program;
    bool in_quotes = false;
    // In the program name, a quote only toggles quoting and is dropped; backslashes are kept
    // literally.
    while (i < n) {
        char16_t c = text[i];
        if (c == u'"') {
            in_quotes = !in_quotes;
            ++i;
            continue;
        }
        if (!in_quotes && IsBlank(c)) break;
        program.push_back(c);
        ++i;
    }
    args.push_back(std::move(program));

    // Quoting starts over after the program name. Within an argument, a blank ends it only outside
    // quotes.
    in_quotes = false;
    for (;;) {
        while (i < n && IsBlank(text[i])) ++i;
        if (i >= n) break;
        std::u16string arg;
        for (;;) {
            std::size_t backslashes = 0;
            // Backslashes matter only before a quote. 2n backslashes give n and the quote toggles
            // quoting; 2n+1 give n and a literal quote, so three backslashes then a quote give one
            // backslash and a quote. Backslashes not before a quote are kept as they are.
            while (i < n && text[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            bool copy = true;
            if (i < n && text[i] == u'"') {
                if (backslashes % 2 == 0) {
                    if (in_quotes && i + 1 < n && text[i + 1] == u'"') {
                        ++i;  // "" inside quotes: one literal quote, still quoted
                    } else {
                        copy = false;
                        in_quotes = !in_quotes;
                    }
                }
                backslashes /= 2;
            }
            arg.append(backslashes, u'\\');
            // The end of the text, or a blank outside quotes, ends the argument. A closing quote
            // just before a blank has already flipped in_quotes, so that blank ends it too.
            if (i >= n || (!in_quotes && IsBlank(text[i]))) break;
            if (copy) arg.push_back(text[i]);
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::u16string QuoteArgument(std::u16string_view arg) {
    // Text without blanks, newlines, vertical tabs or quotes passes unchanged. An empty argument
    // becomes "" so that splitting still yields it.
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
        return std::u16string(arg);
    }
    std::u16string out;
    out.reserve(arg.size() + 2);
    out.push_back(u'"');
    std::size_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // Backslashes before a quote are doubled, plus one to escape the quote: a\"b becomes
            // "a\\\"b".
            out.append(backslashes * 2 + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, u'\\');
    out.push_back(u'"');
    return out;
}

// Quotes are removed, because the program-name rule has no escape for them. The name is quoted
// only when it is empty or holds a blank.
std::u16string QuoteProgramName(std::u16string_view program) {
    std::u16string bare;
    bare.reserve(program.size());
    for (char16_t c : program) {
        if (c != u'"') bare.push_back(c);
    }
    if (bare.empty() || bare.find_first_of(u" \t") != std::u16string::npos) {
        return u"\"" + bare + u"\"";
    }
    return bare;
}

std::u16string JoinCommandLine(const std::vector<std::u16string>& argv) {
    std::u16string out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) out.push_back(u' ');
        out += i == 0 ? QuoteProgramName(argv[i]) : QuoteArgument(argv[i]);
    }
    return out;
}

namespace {

std::mutex g_command_line_mutex;
bool g_command_line_ready = false;
std::u16string g_command_line;

// The argv this process received, from /proc/self/cmdline (a shared library has no access
// to main's arguments).
std::vector<std::string> ReceivedArgv() {
    std::vector<std::string> argv;
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return argv;
    std::string all;
    char buf[4096];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        all.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < all.size()) {
        // Arguments are separated by NULs. A final NUL closes the last argument without adding an
        // empty one, because the loop stops once start reaches the size.
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        argv.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return argv;
}

std::u16string ComputeCommandLine() {
    std::vector<std::u16string> received;
    for (const std::string& a : ReceivedArgv()) {
        received.push_back(Utf8ToUtf16(a, ConvertMode::kSubstitute).value_or(u""));
    }
    // The exact text from the variable is used only when it splits into the same argv the process
    // received, so a value that does not match is ignored. Otherwise the line is rebuilt by
    // joining.
    if (const char* exact = std::getenv(kCommandLineVariable)) {
        auto text = Utf8ToUtf16(exact);
        if (text.ok() && SplitCommandLine(text.value()) == received) return text.value();
    }
    return JoinCommandLine(received);
}

}  // namespace

const char16_t* GetCommandLine() {
    std::lock_guard<std::mutex> lock(g_command_line_mutex);
    // Computed once, on the first call, under the mutex; SetCommandLine marks it ready, so a later
    // computation never overwrites what it set.
    if (!g_command_line_ready) {
        g_command_line = ComputeCommandLine();
        g_command_line_ready = true;
    }
    return g_command_line.c_str();
}

void SetCommandLine(std::u16string_view text) {
    std::lock_guard<std::mutex> lock(g_command_line_mutex);
    g_command_line.assign(text);
    g_command_line_ready = true;
}

}  // namespace plat
