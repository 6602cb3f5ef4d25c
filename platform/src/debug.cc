/*
 * Collects debug messages. Each one is kept as UTF-16 in a bounded in-memory capture, and its
 * printable UTF-8 form is also written to stderr or a file when one is configured. A singleton
 * holds all state under one mutex. The destination is set lazily from the environment on first
 * use, and SetDebugOutputDestination can replace it. Read, Take and Clear work on the capture;
 * Dropped reports messages evicted to keep it within its limits. The caller's last error and errno
 * are preserved.
 */
#include "plat/debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/printable_text.h"

namespace plat {

namespace {

// Unset or empty means capture only. "stderr" writes to standard error, and any other value is a
// file path opened for appending.
constexpr const char* kEnvironmentVariable = "KDRM_DEBUG_OUTPUT";

class DebugOutput {
public:
    static DebugOutput& Instance() {
        // Never destroyed: components report leaks from exit-time code.
        static DebugOutput* instance = new DebugOutput;
        return *instance;
    }

    void Send(std::u16string_view message) {
        PreserveLastError keep;
        // The conversion runs before the lock is taken.
        const std::string utf8 = Written(message);
        std::lock_guard<std::mutex> lock(mu_);
        if (!configured_) ConfigureLocked(EnvironmentSpec());
        // The capture keeps the original UTF-16 text, not the printable form.
        Capture(message);
        if (fd_ >= 0) WriteAll(fd_, utf8);
    }

    std::vector<std::u16string> Read(bool clear) {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<std::u16string> out(messages_.begin(), messages_.end());
        if (clear) ClearLocked();
        return out;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mu_);
        ClearLocked();
    }

    std::size_t Dropped() {
        std::lock_guard<std::mutex> lock(mu_);
        return dropped_;
    }

    bool Configure(std::string_view spec) {
        std::lock_guard<std::mutex> lock(mu_);
        return ConfigureLocked(std::string(spec));
    }

    std::string Destination() {
        std::lock_guard<std::mutex> lock(mu_);
        if (!configured_) ConfigureLocked(EnvironmentSpec());
        return description_;
    }

private:
    static std::string EnvironmentSpec() {
        const char* v = std::getenv(kEnvironmentVariable);
        return v ? v : "";
    }

    // The message as its destination gets it: shown as plat/printable_text.h shows a text,
    // but for the line ends that close it ("\n" or "\r\n", one or more), which stay.
    static std::string Written(std::u16string_view message) {
        std::size_t body = message.size();
        while (body > 0 && message[body - 1] == u'\n') {
            // For example, "abc\r\n\n" first drops the final "\n" and then "\r\n", leaving body 3.
            // A lone trailing "\r" is not a line end.
            body -= body > 1 && message[body - 2] == u'\r' ? 2 : 1;
        }
        return PrintableText(message.substr(0, body),
                             kPrintableKeepTab | kPrintableBreaksByLetter) +
               Utf16ToUtf8(message.substr(body), ConvertMode::kSubstitute).value();
    }

    static void WriteAll(int fd, const std::string& text) {
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            // Short writes are continued from where they stopped.
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // nowhere to report it; the capture still has the message
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    bool ConfigureLocked(const std::string& spec) {
        PreserveLastError keep;
        int saved_errno = errno;
        // Standard streams are never closed; only a file opened by an earlier call is.
        if (fd_ > STDERR_FILENO) ::close(fd_);
        fd_ = -1;
        // Set even when opening fails, so the environment is read at most once.
        configured_ = true;
        bool ok = true;
        if (spec.empty()) {
            description_ = "captured only";
        } else if (spec == "stderr") {
            fd_ = STDERR_FILENO;
            description_ = "stderr";
        } else {
            // If the file is created, only its owner can read or write it.
            fd_ = ::open(spec.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0) {
                description_ =
                    "captured only (cannot open " + spec + ": " + std::strerror(errno) + ")";
                ok = false;
            } else {
                description_ = spec;
            }
        }
        // errno is put back so a failed open does not change the caller's errno.
        errno = saved_errno;
        return ok;
    }

    void Capture(std::u16string_view message) {
        if (message.size() > kDebugMessageMaxUnits)
            message = message.substr(0, kDebugMessageMaxUnits);
        // Evicts the oldest messages until both the count limit and the unit limit hold. The queue
        // may empty out, so a single message at the unit maximum is still kept.
        while (!messages_.empty() && (messages_.size() >= kDebugCaptureMaxMessages ||
                                      units_ + message.size() > kDebugCaptureMaxUnits)) {
            units_ -= messages_.front().size();
            messages_.pop_front();
            ++dropped_;
        }
        messages_.emplace_back(message);
        units_ += message.size();
    }

    void ClearLocked() {
        messages_.clear();
        units_ = 0;
        // Clearing also resets the count of dropped messages.
        dropped_ = 0;
    }

    std::mutex mu_;
    bool configured_ = false;
    int fd_ = -1;
    std::string description_;
    std::deque<std::u16string> messages_;
    std::size_t units_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace

void OutputDebugString(const char16_t* message) {
    if (message) DebugOutput::Instance().Send(message);
}

void OutputDebugString(std::u16string_view message) {
    DebugOutput::Instance().Send(message);
}

void OutputDebugString(const char* message) {
    if (!message) return;
    PreserveLastError keep;
    // The text is converted through the current ANSI code page, with substitution.
    DebugOutput::Instance().Send(AnsiToUtf16(message, ConvertMode::kSubstitute).value());
}

std::vector<std::u16string> ReadDebugOutput() {
    return DebugOutput::Instance().Read(false);
}

std::vector<std::u16string> TakeDebugOutput() {
    return DebugOutput::Instance().Read(true);
}

void ClearDebugOutput() {
    DebugOutput::Instance().Clear();
}

std::size_t DebugOutputDropped() {
    return DebugOutput::Instance().Dropped();
}

bool SetDebugOutputDestination(std::string_view spec) {
    return DebugOutput::Instance().Configure(spec);
}

std::string DebugOutputDestination() {
    return DebugOutput::Instance().Destination();
}

}  // namespace plat
