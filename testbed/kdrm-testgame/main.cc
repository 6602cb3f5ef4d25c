// kdrm-testgame: the game as the launcher starts it, for the demo and the end-to-end tests.
//
// As the game (any command line but the two below): it opens the shared-memory block named
// after its own process id, waits until the launcher has written it (field 16 set and two
// reads a moment apart agree), decodes it with the decoder below, writes what it found to its
// result file, then follows its scenario file.
// Pre-started ("-kdrm_pid <n>" as the first words): it first waits for the event "KDRM_<n>",
// as a game the update core started early waits for its launcher, then goes on as the game.
// As the cross process ("-n <receiver name>" among its arguments): it posts 3025 to the
// receiver window and ends.
//
// Files beside the executable: "<its path>.result" (written to a temporary name, then renamed)
// and "<its path>.scenario" (optional). Secrets (ticket, key, second byte string, signature
// data, net-bar signature, proxy password) appear in the result only as their length and
// SHA-256.
//
// Scenario lines (blank lines and lines starting with "#" skipped):
//   report <high> <low> <A|B>   post 3026 with wParam high:low and lParam 0 (A) or 1 (B)
//   notice                      post 3024 (the game ends)
//   sleep <ms>                  sleep in real time
//   flood <count>               post <count> 3026 pairs
//   hang                        never end (until killed)
//   crash                       end by SIGSEGV
//   exit <code>                 end now with that code
// Without a scenario file: "notice", then exit 0.
//
// The decoder is written from the block's format alone, and checks every offset and length
// against the block before it reads: a body that points or runs outside the block gives an
// "error" line in the result and the rest of that body is not read.
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/handle.h"
#include "plat/ids.h"
#include "plat/message.h"
#include "plat/named.h"
#include "plat/wait.h"
#include "plat/window.h"

namespace {

constexpr std::size_t kBlockSize = 524288;
constexpr int kFields = 32;
constexpr std::uint32_t kGameExit = 3024;
constexpr std::uint32_t kCrossExit = 3025;
constexpr std::uint32_t kExitReport = 3026;
constexpr int kWaitBlockMs = 30000;
constexpr int kWaitEventMs = 60000;

std::string U8(const std::u16string& text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value_or("?");
}

std::string Hex(const std::uint8_t* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string Sha256(const std::uint8_t* data, std::size_t n) {
    std::uint8_t digest[32] = {};
    unsigned int length = 0;
    EVP_Digest(n > 0 ? data : reinterpret_cast<const std::uint8_t*>(""), n, digest, &length,
               EVP_sha256(), nullptr);
    return Hex(digest, length);
}

enum class Kind { kNone, kInt, kBytes, kSecret, kString, kTable };

Kind FieldKind(int field) {
    switch (field) {
        case 1: case 2: case 6: case 8: case 10: case 17: case 18: case 28: case 30:
            return Kind::kInt;
        case 3: case 26:
            return Kind::kBytes;
        case 4: case 5: case 7: case 27: case 31:
            return Kind::kSecret;
        case 9: case 11: case 13: case 14: case 15: case 16: case 19: case 29:
            return Kind::kString;
        case 12:
            return Kind::kSecret;  // the proxy password: a string, shown as a secret
        case 20:
            return Kind::kTable;
        default:
            return Kind::kNone;
    }
}

Kind ColumnKind(int column) {
    switch (column) {
        case 1: case 2: case 4: case 9: return Kind::kString;
        case 3: case 5: case 6: case 7: return Kind::kInt;
        case 8: return Kind::kBytes;
        default: return Kind::kNone;
    }
}

// The decoder: every read checked against the block.
class Decoder {
public:
    explicit Decoder(const std::vector<std::uint8_t>& block) : m_block(block) {}

    bool Int32(std::size_t offset, std::int32_t* value) const {
        if (offset > m_block.size() || m_block.size() - offset < 4) return false;
        const std::uint8_t* p = m_block.data() + offset;
        *value = static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                           static_cast<std::uint32_t>(p[3]) << 24);
        return true;
    }

    // One body as a result line's value; false with *error set when it leaves the block.
    bool Body(std::size_t offset, Kind kind, std::string* out, std::string* error,
              std::int32_t* intValue = nullptr) const {
        std::int32_t length = 0;
        if (offset < 4 + 4 * kFields || !Int32(offset, &length)) {
            *error = "body offset " + std::to_string(offset) + " outside the block";
            return false;
        }
        if (length < 0 || static_cast<std::size_t>(length) > m_block.size() - offset - 4) {
            *error = "body at " + std::to_string(offset) + " of length " +
                     std::to_string(length) + " runs past the block";
            return false;
        }
        const std::uint8_t* data = m_block.data() + offset + 4;
        switch (kind) {
            case Kind::kInt: {
                std::int32_t value = 0;
                if (length != 4 || !Int32(offset + 4, &value)) {
                    *error = "int body at " + std::to_string(offset) + " has length " +
                             std::to_string(length);
                    return false;
                }
                if (intValue != nullptr) *intValue = value;
                *out = "int " + std::to_string(value);
                return true;
            }
            case Kind::kBytes:
                *out = "bytes " + std::to_string(length) + " " + Hex(data, length);
                return true;
            case Kind::kSecret:
                *out = "secret " + std::to_string(length) + " " + Sha256(data, length);
                return true;
            case Kind::kString: {
                if (length < 2 || length % 2 != 0 || data[length - 2] != 0 ||
                    data[length - 1] != 0) {
                    *error = "string body at " + std::to_string(offset) + " of length " +
                             std::to_string(length) + " is not a terminated text";
                    return false;
                }
                std::u16string text;
                for (std::int32_t i = 0; i + 2 < length; i += 2) {
                    text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
                }
                *out = "string " + U8(text);
                return true;
            }
            default:
                *out = "body " + std::to_string(length);
                return true;
        }
    }

    std::string Decode() const {
        std::ostringstream result;
        std::int32_t count = 0;
        if (!Int32(0, &count) || count != kFields) {
            result << "error header " << count << " is not " << kFields << "\n";
            return result.str();
        }
        std::int32_t rows = -1;
        for (int field = 1; field <= kFields; ++field) {
            std::int32_t offset = 0;
            Int32(4 * static_cast<std::size_t>(field), &offset);
            if (offset == 0) continue;
            const Kind kind = FieldKind(field);
            if (kind == Kind::kTable) continue;  // after field 17
            std::string value;
            std::string error;
            std::int32_t number = 0;
            if (offset < 0 || !Body(static_cast<std::size_t>(offset), kind, &value, &error, &number)) {
                result << "error field " << field << ": " << error << "\n";
                continue;
            }
            if (field == 17) rows = number;
            result << "field " << field << " " << value << "\n";
        }
        std::int32_t table = 0;
        Int32(4 * 20, &table);
        if (table != 0) DecodeTable(table, rows, result);
        return result.str();
    }

private:
    void DecodeTable(std::int32_t table, std::int32_t rows, std::ostringstream& result) const {
        if (rows < 0 || rows > 128) {
            result << "error field 20: row count " << rows << " outside 0-128\n";
            return;
        }
        result << "field 20 rows " << rows << "\n";
        for (std::int32_t r = 1; r <= rows; ++r) {
            std::int32_t row = 0;
            if (!Int32(static_cast<std::size_t>(table) + 4 * static_cast<std::size_t>(r - 1), &row) ||
                row <= 0 || static_cast<std::size_t>(row) + 64 > m_block.size()) {
                result << "error row " << r << ": offset " << row << " outside the block\n";
                continue;
            }
            for (int column = 1; column <= 16; ++column) {
                std::int32_t offset = 0;
                Int32(static_cast<std::size_t>(row) + 4 * static_cast<std::size_t>(column - 1), &offset);
                if (offset == 0) continue;
                std::string value;
                std::string error;
                if (offset < 0 ||
                    !Body(static_cast<std::size_t>(offset), ColumnKind(column), &value, &error)) {
                    result << "error row " << r << " column " << column << ": " << error << "\n";
                    continue;
                }
                result << "row " << r << " column " << column << " " << value << "\n";
            }
        }
    }

    const std::vector<std::uint8_t>& m_block;
};

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The block once the launcher has written it: field 16 set and two reads agree.
bool ReadBlock(std::uint32_t pid, std::vector<std::uint8_t>* block, std::string* error) {
    const std::u16string name = u"KDRM_SHAREDMEMEMORY" + plat::Utf8ToUtf16(std::to_string(pid)).value();
    plat::HANDLE mapping = nullptr;
    const void* view = nullptr;
    for (int waited = 0; waited < kWaitBlockMs; waited += 50) {
        if (mapping == nullptr) {
            mapping = plat::OpenFileMapping(plat::FILE_MAP_READ, false, name.c_str());
            std::uint64_t size = 0;
            if (mapping != nullptr &&
                (!plat::GetFileMappingSize(mapping, &size) || size < kBlockSize)) {
                *error = "the block has " + std::to_string(size) + " bytes";
                plat::CloseHandle(mapping);
                return false;
            }
            if (mapping != nullptr) view = plat::MapViewOfFile(mapping, plat::FILE_MAP_READ, 0, 0, kBlockSize);
        }
        if (view != nullptr) {
            const auto* bytes = static_cast<const std::uint8_t*>(view);
            std::int32_t versionOffset = 0;
            std::memcpy(&versionOffset, bytes + 4 * 16, 4);
            if (versionOffset != 0) {
                std::vector<std::uint8_t> first(bytes, bytes + kBlockSize);
                Sleep(50);
                block->assign(bytes, bytes + kBlockSize);
                if (first == *block) {
                    plat::UnmapViewOfFile(view);
                    plat::CloseHandle(mapping);
                    return true;
                }
            }
        }
        Sleep(50);
    }
    *error = "no block " + U8(name) + " within " + std::to_string(kWaitBlockMs) + " ms";
    if (view != nullptr) plat::UnmapViewOfFile(view);
    if (mapping != nullptr) plat::CloseHandle(mapping);
    return false;
}

void WriteResult(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.good()) {
            std::fprintf(stderr, "kdrm-testgame: cannot write %s\n", temporary.c_str());
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) std::fprintf(stderr, "kdrm-testgame: cannot rename to %s\n", path.c_str());
}

plat::HWND Receiver(const std::u16string& name) {
    for (int i = 0; i < 100; ++i) {
        if (plat::HWND window = plat::FindWindow(nullptr, name.c_str())) return window;
        Sleep(50);
    }
    std::fprintf(stderr, "kdrm-testgame: no receiver window %s\n", U8(name).c_str());
    return 0;
}

int RunScenario(const std::string& path, const std::u16string& receiver) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!in.is_open()) lines = {"notice"};
    plat::HWND window = receiver.empty() ? 0 : Receiver(receiver);
    auto post = [&](std::uint32_t message, plat::WPARAM w, plat::LPARAM l) {
        if (window == 0 || !plat::PostMessage(window, message, w, l)) {
            std::fprintf(stderr, "kdrm-testgame: post %u failed\n", message);
        }
    };
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string step;
        if (!(words >> step) || step[0] == '#') continue;
        if (step == "report") {
            unsigned high = 0;
            unsigned low = 0;
            std::string which;
            words >> high >> low >> which;
            post(kExitReport, static_cast<plat::WPARAM>((high & 0xFFFF) << 16 | (low & 0xFFFF)),
                 which == "B" ? 1 : 0);
        } else if (step == "notice") {
            post(kGameExit, 0, 0);
        } else if (step == "sleep") {
            int ms = 0;
            words >> ms;
            Sleep(ms);
        } else if (step == "flood") {
            int count = 0;
            words >> count;
            for (int i = 0; i < count; ++i) post(kExitReport, static_cast<plat::WPARAM>(i), 0);
        } else if (step == "hang") {
            for (;;) Sleep(1000);
        } else if (step == "crash") {
            raise(SIGSEGV);
        } else if (step == "exit") {
            int code = 0;
            words >> code;
            return code;
        } else {
            std::fprintf(stderr, "kdrm-testgame: unknown scenario step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main() {
    const std::u16string commandLine = plat::GetCommandLine();
    const std::vector<std::u16string> words = plat::SplitCommandLine(commandLine);
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();

    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == u"-n") {
            plat::HWND window = Receiver(words[i + 1]);
            return window != 0 && plat::PostMessage(window, kCrossExit, 0, 0) ? 0 : 6;
        }
    }

    std::size_t first = 0;
    if (!words.empty() && words[0] != u"-kdrm_pid" && words[0] != u"-q") first = 1;  // program
    if (words.size() > first + 1 && words[first] == u"-kdrm_pid") {
        const std::u16string event = u"KDRM_" + words[first + 1];
        plat::HANDLE handle = plat::OpenEvent(plat::SYNCHRONIZE, false, event.c_str());
        if (handle == nullptr) {
            std::fprintf(stderr, "kdrm-testgame: no event %s\n", U8(event).c_str());
            return 8;
        }
        const bool released = plat::WaitForSingleObject(handle, kWaitEventMs) == plat::WAIT_OBJECT_0;
        plat::CloseHandle(handle);
        if (!released) return 3;
    }

    std::ostringstream result;
    const std::uint32_t pid = plat::GetCurrentProcessId();
    result << "pid " << pid << "\n";
    result << "cmdline " << U8(commandLine) << "\n";
    std::vector<std::uint8_t> block;
    std::string error;
    std::u16string receiver;
    if (!ReadBlock(pid, &block, &error)) {
        result << "error " << error << "\n";
    } else {
        Decoder decoder(block);
        result << decoder.Decode();
        std::int32_t offset = 0;
        std::string value;
        std::string fieldError;
        if (decoder.Int32(4 * 15, &offset) && offset > 0 &&
            decoder.Body(static_cast<std::size_t>(offset), Kind::kString, &value, &fieldError)) {
            receiver = plat::Utf8ToUtf16(value.substr(7)).value_or(u"");
        }
    }
    result << "end\n";
    WriteResult(self + ".result", result.str());
    return RunScenario(self + ".scenario", receiver);
}
