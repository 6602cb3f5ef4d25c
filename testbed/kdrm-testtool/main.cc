// kdrm-testtool: a small program that tests start as a child process, and that stands for
// the outside programs the library starts (the repair tool, the companion and the
// pre-download program) in tests and in the sample client.
//
// It behaves by the file name it was started under (the path given to exec, so a copy or a
// symbolic link under another name works alike):
//
// As "kdrm-testtool":
//   Record mode: when the environment variable KDRM_TESTTOOL_RECORD names a file, the tool
//   writes there what it received (see WriteRecord) and exits with the code in
//   KDRM_TESTTOOL_EXIT (default 0), whatever its arguments are, so a test can hand it any
//   command line.
//   Step mode: otherwise its arguments after the program name are steps (below).
//
// Under any other name ("repair.exe", "companion.exe", "predownload.exe", ...), the role
// mode, for programs whose whole command line is chosen by their starter:
//   1. The executable's directory (plat::SetExecutableDirectory) becomes the folder the tool
//      was started from, as for a program that lives in the client directory.
//   2. It writes its record to the file KDRM_TESTTOOL_RECORD names, or, without that
//      variable, to "<its own path>.record" next to itself ("repair.exe.record"), replacing
//      an earlier one. The record is complete before any step runs.
//   3. It runs the steps in "<its own path>.steps" when that file exists: the words of its
//      lines, split by the command-line rules; blank lines and lines starting with "#" are
//      skipped. Its command line is never read as steps.
//   4. It exits with the code of an --exit step, else KDRM_TESTTOOL_EXIT, else 0.
//   A repair tool that holds its mutex until the test lets it go, for example:
//       --repair-mutex new
//       --set-event <ready event>
//       --wait-event <release event> 60000
//
// Steps, run in order:
//   --exit <code>                  end now with that exit code
//   --sleep <ms>                   sleep in real time
//   --mutex <name> <expect>        create the named mutex and own it until the end; expect
//                                  "new", "existed" or "any" (exit 4 when it is otherwise)
//   --repair-mutex <expect>        the same for the repair tool's mutex of the folder the tool
//                                  was started from: that folder in Windows form, every "\"
//                                  and "/" turned into "$", "$repair" appended, ASCII
//                                  lower-cased (what a running repair tool holds)
//   --repair-mutex-expect <state>  exit 4 unless that mutex is "present" or "absent"
//   --set-event <name>             open the named event and signal it
//   --wait-event <name> <ms>       open or create the auto-reset event and wait (exit 3 on
//                                  time-out)
//   --wait-kdrm-event <ms>         open the event "KDRM_<n>" of the tool's own "-kdrm_pid <n>"
//                                  argument and wait for it, as a game started early waits for
//                                  its launcher (exit 2 without the argument, 8 when the event
//                                  does not exist, 3 on time-out)
//   --write-ini <file> <section> <key> <value>
//                                  write the value as plain text into the ini file (Windows
//                                  form; relative to the executable's directory), as the
//                                  repair tool writes [AutoRepair] RepairResult of
//                                  "config\LoginQ.dat" (exit 8 when the write fails)
//   --shm-create <name> <bytes> <text>  create shared memory (kept until the end), write text
//   --shm-write <name> <text>      open existing shared memory and write text at its start
//   --shm-expect <name> <text>     open existing shared memory; exit 4 unless it starts with text
//   --class <name>                 class of the next --window (default "KdrmTestWindow")
//   --ignore-close                 the next --window ignores WM_CLOSE
//   --ready-event <name>           the next --window signals this event once it exists
//   --quit-on <message> <code>     the next --window also ends on that message number
//                                  (decimal or 0x hex), with that exit code
//   --window <title>               make a top-level window and run its message loop until
//                                  kStopMessage (exit code = its wParam) or the window is
//                                  destroyed (WM_CLOSE; exit 0). A window of a class that is
//                                  not the tool's own (the built-in "static") gets the tool's
//                                  procedure all the same.
//   --copydata-every <k>           in the next --post, a WM_COPYDATA after every k-th post
//   --post <title> <count>         find the window by title and post count kPostMessage
//                                  (wParam = index, lParam = this process's id), sending the
//                                  copy-data messages between, then kDoneMessage (wParam =
//                                  count)
//   --post-message <title> <message> <wParam> <lParam>
//                                  find the window by title and post it that message (numbers
//                                  decimal or 0x hex), as a game tells its launcher it ends
//   --post-endpoint <name> <message> <wParam> <lParam>
//                                  as --post-message, to the window listening on that
//                                  endpoint name (plat/xwindow.h): one window among several
//                                  with the same title
// Values are UTF-8. Failures print a line to stderr and exit with 2 (usage), 3 (time-out),
// 4 (mismatch), 5 (window not found), 6 (post or send failed), 7 (window not made),
// 8 (named object failed).
#include <dirent.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "plat/clock.h"
#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/error.h"
#include "plat/ids.h"
#include "plat/ini.h"
#include "plat/message.h"
#include "plat/named.h"
#include "plat/path.h"
#include "plat/wait.h"
#include "plat/window.h"
#include "plat/xwindow.h"

namespace {

using namespace plat;

constexpr std::uint32_t kStopMessage = WM_USER + 1;
constexpr std::uint32_t kPostMessage = WM_USER + 10;
constexpr std::uint32_t kDoneMessage = WM_USER + 11;

std::u16string U16(const std::string& s) {
    return Utf8ToUtf16(s, ConvertMode::kSubstitute).value_or(u"");
}

std::string U8(std::u16string_view s) {
    return Utf16ToUtf8(s, ConvertMode::kSubstitute).value_or("");
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

[[noreturn]] void Fail(int code, const std::string& what) {
    std::fprintf(stderr, "kdrm-testtool: %s (error %u)\n", what.c_str(), GetLastError());
    std::exit(code);
}

// The path this program was started as (what the starter gave exec, symbolic links kept),
// absolute.
std::string InvokedPath() {
    const char* given = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    std::string path = given ? given : "";
    if (path.empty() || path[0] != '/') {
        char cwd[4096] = "";
        if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    return path;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The record: one line per item, values as hex of their UTF-8 bytes:
//   cmdline <hex> | argc <n> | arg <hex> (argc times) | cwd <hex> | fds <n,n,...> | pid <n>
//   | exe <hex> (the path the tool was started as)
void WriteRecord(const char* path) {
    std::string out;
    out += "cmdline " + Hex(U8(GetCommandLine())) + "\n";
    std::vector<std::string> argv;
    if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
        std::string all;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
        std::fclose(f);
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\0', start);
            if (end == std::string::npos) end = all.size();
            argv.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    out += "argc " + std::to_string(argv.size()) + "\n";
    for (const auto& a : argv) out += "arg " + Hex(a) + "\n";
    char cwd[4096] = "";
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    out += "cwd " + Hex(cwd) + "\n";
    std::string fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(d);
        while (struct dirent* e = ::readdir(d)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] == '.' || fd <= 2 || fd == own) continue;
            if (!fds.empty()) fds += ",";
            fds += e->d_name;
        }
        ::closedir(d);
    }
    out += "fds " + fds + "\n";
    out += "pid " + std::to_string(GetCurrentProcessId()) + "\n";
    out += "exe " + Hex(InvokedPath()) + "\n";
    std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), path) != 0) {
        Fail(2, "cannot write the record");
    }
}

// ---------------------------------------------------------------------------------------
// The window of --window.

bool g_ignore_close = false;
int g_stop_code = 0;
std::uint32_t g_quit_message = 0;  // 0: none
int g_quit_code = 0;

LRESULT WindowProc(HWND hwnd, std::uint32_t message, WPARAM wparam, LPARAM lparam) {
    if (g_quit_message != 0 && message == g_quit_message) {
        g_stop_code = g_quit_code;
        PostQuitMessage(g_quit_code);
        return 0;
    }
    switch (message) {
        case kStopMessage:
            g_stop_code = static_cast<int>(wparam);
            PostQuitMessage(g_stop_code);
            return 0;
        case WM_CLOSE:
            if (g_ignore_close) return 0;
            break;
        case WM_DESTROY:
            PostQuitMessage(g_stop_code);
            return 0;
        case WM_COPYDATA: {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            std::string expected = "copy-" + std::to_string(cds->dwData);
            if (cds->cbData != expected.size() ||
                std::memcmp(cds->lpData, expected.data(), expected.size()) != 0) {
                return 0;
            }
            return static_cast<LRESULT>(cds->dwData + 1);
        }
        default:
            break;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

struct Options {
    std::string window_class = "KdrmTestWindow";
    std::string ready_event;
    int copydata_every = 0;
};

int RunWindow(const std::string& title, Options* opts) {
    WNDCLASS wc;
    wc.lpfnWndProc = &WindowProc;
    std::u16string cls = U16(opts->window_class);
    wc.lpszClassName = cls.c_str();
    RegisterClass(&wc);  // may exist from an earlier --window
    std::u16string wtitle = U16(title);
    HWND hwnd = CreateWindowEx(0, cls.c_str(), wtitle.c_str(), 0, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, 0, nullptr, nullptr, nullptr);
    if (!hwnd) Fail(7, "cannot make the window");
    if (GetWindowLongPtr(hwnd, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&WindowProc)) {
        SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
    }
    if (!opts->ready_event.empty()) {
        HANDLE ev = OpenEvent(EVENT_MODIFY_STATE, false, U16(opts->ready_event).c_str());
        if (!ev || !SetEvent(ev)) Fail(8, "cannot signal the ready event");
        CloseHandle(ev);
        opts->ready_event.clear();
    }
    std::optional<int> code = RunMessageLoop();
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    return code.value_or(0);
}

void PostSteps(const std::string& title, long count, int copydata_every) {
    HWND hwnd = FindWindow(nullptr, U16(title).c_str());
    if (!hwnd) Fail(5, "window not found: " + title);
    for (long i = 0; i < count; ++i) {
        if (!PostMessage(hwnd, kPostMessage, static_cast<WPARAM>(i), GetCurrentProcessId())) {
            Fail(6, "post failed");
        }
        if (copydata_every > 0 && i % copydata_every == copydata_every - 1) {
            std::string data = "copy-" + std::to_string(i);
            COPYDATASTRUCT cds{static_cast<std::uintptr_t>(i),
                               static_cast<std::uint32_t>(data.size()), data.data()};
            LRESULT r = SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
            if (r != i + 1) Fail(6, "copy-data not answered");
        }
    }
    if (!PostMessage(hwnd, kDoneMessage, static_cast<WPARAM>(count), GetCurrentProcessId())) {
        Fail(6, "post failed");
    }
}

// The repair tool's mutex for the folder this program was started from.
std::u16string RepairMutexName() {
    std::u16string dir;
    if (!HostPathToWindows(FolderOf(InvokedPath()), &dir)) Fail(8, "folder not on a drive");
    if (!dir.empty() && (dir.back() == u'\\' || dir.back() == u'/')) dir.pop_back();
    for (char16_t& c : dir) {
        if (c == u'\\' || c == u'/') c = u'$';
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return dir + u"$repair";
}

HANDLE CreateOwnedMutex(const std::u16string& name, const std::string& expect) {
    HANDLE m = CreateMutex(nullptr, true, name.c_str());
    if (!m) Fail(8, "cannot create the mutex");
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if ((expect == "new" && existed) || (expect == "existed" && !existed)) {
        Fail(4, existed ? "the mutex existed" : "the mutex was new");
    }
    return m;
}

// The steps of the role mode: the words of "<path>.steps", after an empty program name.
std::vector<std::string> ReadStepsFile(const std::string& path) {
    std::vector<std::string> args{""};
    std::ifstream in(path);
    if (!in) return args;
    std::string line;
    std::string joined;
    while (std::getline(in, line)) {
        std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        joined += " " + line;
    }
    std::vector<std::u16string> words = SplitCommandLine(U16(joined));
    for (std::size_t k = 1; k < words.size(); ++k) args.push_back(U8(words[k]));
    return args;
}

// Runs args[1..] as steps. The exit code of an --exit step or of a window that ended with a
// non-zero code; nothing when every step ran.
std::optional<int> RunSteps(const std::vector<std::string>& args) {
    Options opts;
    std::vector<HANDLE> kept;  // objects held until the end
    std::size_t i = 1;
    auto next = [&](const char* what) -> std::string {
        if (i >= args.size()) Fail(2, std::string("missing value after ") + what);
        return args[i++];
    };
    // <message> <wParam> <lParam>, decimal or 0x hex.
    auto nextMessage = [&](const char* what) {
        const auto message = static_cast<std::uint32_t>(std::strtoul(next(what).c_str(), nullptr, 0));
        const auto wparam = static_cast<WPARAM>(std::strtoull(next(what).c_str(), nullptr, 0));
        const auto lparam = static_cast<LPARAM>(std::strtoll(next(what).c_str(), nullptr, 0));
        return std::tuple{message, wparam, lparam};
    };
    while (i < args.size()) {
        std::string step = args[i++];
        if (step == "--exit") {
            return std::atoi(next("--exit").c_str());
        } else if (step == "--sleep") {
            RealClock()->Sleep(static_cast<std::uint32_t>(std::atol(next("--sleep").c_str())));
        } else if (step == "--mutex") {
            std::u16string name = U16(next("--mutex"));
            kept.push_back(CreateOwnedMutex(name, next("--mutex")));
        } else if (step == "--repair-mutex") {
            kept.push_back(CreateOwnedMutex(RepairMutexName(), next("--repair-mutex")));
        } else if (step == "--repair-mutex-expect") {
            std::string state = next("--repair-mutex-expect");
            if (state != "present" && state != "absent") Fail(2, "present or absent expected");
            HANDLE m = OpenMutex(SYNCHRONIZE, false, RepairMutexName().c_str());
            if (m) CloseHandle(m);
            if ((state == "present") != (m != nullptr)) {
                Fail(4, std::string("the repair mutex is ") + (m ? "present" : "absent"));
            }
        } else if (step == "--set-event") {
            HANDLE ev = OpenEvent(EVENT_MODIFY_STATE, false, U16(next("--set-event")).c_str());
            if (!ev || !SetEvent(ev)) Fail(8, "cannot signal the event");
            CloseHandle(ev);
        } else if (step == "--wait-event") {
            std::string name = next("--wait-event");
            auto ms = static_cast<std::uint32_t>(std::atol(next("--wait-event").c_str()));
            HANDLE ev = CreateEvent(nullptr, false, false, U16(name).c_str());
            if (!ev) Fail(8, "cannot open the event");
            if (WaitForSingleObject(ev, ms) != WAIT_OBJECT_0) Fail(3, "event not signalled");
            CloseHandle(ev);
        } else if (step == "--wait-kdrm-event") {
            auto ms = static_cast<std::uint32_t>(std::atol(next("--wait-kdrm-event").c_str()));
            const std::vector<std::u16string> words = SplitCommandLine(GetCommandLine());
            std::string pid;
            for (std::size_t i = 0; i + 1 < words.size(); ++i) {
                if (words[i] == u"-kdrm_pid") pid = U8(words[i + 1]);
            }
            if (pid.empty()) Fail(2, "no -kdrm_pid argument");
            HANDLE ev = OpenEvent(SYNCHRONIZE, false, U16("KDRM_" + pid).c_str());
            if (!ev) Fail(8, "no event KDRM_" + pid);
            if (WaitForSingleObject(ev, ms) != WAIT_OBJECT_0) Fail(3, "event not signalled");
            CloseHandle(ev);
        } else if (step == "--write-ini") {
            const std::u16string file = U16(next("--write-ini"));
            const std::u16string section = U16(next("--write-ini"));
            const std::u16string key = U16(next("--write-ini"));
            const std::u16string value = U16(next("--write-ini"));
            if (!WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(),
                                           file.c_str())) {
                Fail(8, "cannot write the ini value");
            }
        } else if (step == "--shm-create" || step == "--shm-write" || step == "--shm-expect") {
            std::u16string name = U16(next(step.c_str()));
            HANDLE map;
            if (step == "--shm-create") {
                auto bytes = static_cast<std::uint32_t>(std::atol(next("--shm-create").c_str()));
                map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes,
                                        name.c_str());
            } else {
                map = OpenFileMapping(FILE_MAP_ALL_ACCESS, false, name.c_str());
            }
            if (!map) Fail(8, "cannot open the shared memory");
            std::string text = next(step.c_str());
            auto* view = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
            if (!view) Fail(8, "cannot map the shared memory");
            if (step == "--shm-expect") {
                if (std::strncmp(view, text.c_str(), text.size() + 1) != 0) {
                    Fail(4, "shared memory holds something else");
                }
            } else {
                std::memcpy(view, text.c_str(), text.size() + 1);
            }
            UnmapViewOfFile(view);
            if (step == "--shm-create") {
                kept.push_back(map);
            } else {
                CloseHandle(map);
            }
        } else if (step == "--class") {
            opts.window_class = next("--class");
        } else if (step == "--ignore-close") {
            g_ignore_close = true;
        } else if (step == "--ready-event") {
            opts.ready_event = next("--ready-event");
        } else if (step == "--quit-on") {
            g_quit_message =
                static_cast<std::uint32_t>(std::strtoul(next("--quit-on").c_str(), nullptr, 0));
            g_quit_code = std::atoi(next("--quit-on").c_str());
        } else if (step == "--window") {
            int code = RunWindow(next("--window"), &opts);
            if (code != 0) return code;
        } else if (step == "--copydata-every") {
            opts.copydata_every = std::atoi(next("--copydata-every").c_str());
        } else if (step == "--post") {
            std::string title = next("--post");
            long count = std::atol(next("--post").c_str());
            PostSteps(title, count, opts.copydata_every);
        } else if (step == "--post-message") {
            std::string title = next("--post-message");
            const auto [message, wparam, lparam] = nextMessage("--post-message");
            HWND hwnd = FindWindow(nullptr, U16(title).c_str());
            if (!hwnd) Fail(5, "window not found: " + title);
            if (!PostMessage(hwnd, message, wparam, lparam)) Fail(6, "post failed");
        } else if (step == "--post-endpoint") {
            std::string name = next("--post-endpoint");
            const auto [message, wparam, lparam] = nextMessage("--post-endpoint");
            if (!xwindow::PostToEndpoint(name, message, wparam, lparam)) {
                if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) Fail(5, "no window listens on " + name);
                Fail(6, "post failed");
            }
        } else {
            Fail(2, "unknown step " + step);
        }
    }
    for (HANDLE h : kept) CloseHandle(h);
    return std::nullopt;
}

int ExitCodeFromEnvironment() {
    const char* code = std::getenv("KDRM_TESTTOOL_EXIT");
    return code ? std::atoi(code) : 0;
}

}  // namespace

int main() {
    const std::string self = InvokedPath();
    if (FileNameOf(self) != "kdrm-testtool") {
        // Role mode: a program of the client directory, started with a command line of the
        // starter's choosing.
        std::u16string dir;
        if (HostPathToWindows(FolderOf(self), &dir)) SetExecutableDirectory(dir);
        const char* record = std::getenv("KDRM_TESTTOOL_RECORD");
        WriteRecord(record ? record : (self + ".record").c_str());
        std::optional<int> code = RunSteps(ReadStepsFile(self + ".steps"));
        return code ? *code : ExitCodeFromEnvironment();
    }
    if (const char* record = std::getenv("KDRM_TESTTOOL_RECORD")) {
        WriteRecord(record);
        return ExitCodeFromEnvironment();
    }
    std::vector<std::string> args;
    for (const auto& a : SplitCommandLine(GetCommandLine())) args.push_back(U8(a));
    return RunSteps(args).value_or(0);
}
