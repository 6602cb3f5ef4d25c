// Named mutexes, events and shared memory, within this process and with kdrm-testtool.
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plat/debug.h"
#include "plat/error.h"
#include "plat/named.h"
#include "plat/runtime_dir.h"
#include "plat/text.h"
#include "plat/wait.h"
#include "plat/window.h"
#include "proc_fixture.h"

namespace kdrm_test {
namespace {

using namespace plat;

TEST(NamedMutexTest, AlreadyExistsAcrossProcessesAndIsAbandonedByADeadOwner) {
    const std::u16string name = UniqueName("mutex");
    const std::u16string ready_name = UniqueName("ready"), go_name = UniqueName("go");
    HANDLE ready = CreateEvent(nullptr, false, false, ready_name.c_str());
    HANDLE go = CreateEvent(nullptr, false, false, go_name.c_str());
    Child child = StartTool(u"--mutex" + Arg(name) + u" new --set-event" + Arg(ready_name) +
                            u" --wait-event" + Arg(go_name) + u" 60000");
    ASSERT_EQ(WaitForSingleObject(ready, kChildBoundMs), WAIT_OBJECT_0);

    HANDLE mine = CreateMutex(nullptr, true, name.c_str());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenMutex(SYNCHRONIZE, false, name.c_str());
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT);  // the child owns it

    ASSERT_TRUE(SetEvent(go));
    EXPECT_EQ(child.Wait(), 0);  // it ended still owning the mutex
    EXPECT_EQ(WaitForSingleObject(mine, kChildBoundMs), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mine));
    CloseHandle(opened);
    CloseHandle(mine);

    HANDLE fresh = CreateMutex(nullptr, false, name.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // the last handle went: a new mutex
    Child sees_it = StartTool(u"--mutex" + Arg(name) + u" existed");
    EXPECT_EQ(sees_it.Wait(), 0);
    CloseHandle(fresh);
    CloseHandle(ready);
    CloseHandle(go);
}

TEST(NamedMutexTest, ADeadProcessLeavesNoMutexBehind) {
    const std::u16string name = UniqueName("stale");
    Child child = StartTool(u"--mutex" + Arg(name) + u" new --exit 3");  // ends without closing
    EXPECT_EQ(child.Wait(), 3);
    HANDLE m = CreateMutex(nullptr, false, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(m);
    EXPECT_EQ(OpenMutex(SYNCHRONIZE, false, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedEventTest, ASetInOneProcessWakesAWaitInAnother) {
    const std::u16string to_us = UniqueName("to-us"), to_child = UniqueName("to-child");
    HANDLE mine = CreateEvent(nullptr, false, false, to_us.c_str());
    Child setter = StartTool(u"--set-event" + Arg(to_us));
    EXPECT_EQ(WaitForSingleObject(mine, kChildBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(setter.Wait(), 0);

    HANDLE theirs = CreateEvent(nullptr, false, false, to_child.c_str());
    Child waiter = StartTool(u"--wait-event" + Arg(to_child) + u" 60000");
    ASSERT_TRUE(SetEvent(theirs));
    EXPECT_EQ(waiter.Wait(), 0);  // 3 would mean its wait timed out
    CloseHandle(mine);
    CloseHandle(theirs);
}

TEST(NamedEventTest, OpeningKeepsTheKindAndStateOfTheExistingEvent) {
    const std::u16string name = UniqueName("manual");
    HANDLE a = CreateEvent(nullptr, true, false, name.c_str());
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateEvent(nullptr, false, true, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);  // not signalled by the second create
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // manual reset
    HANDLE c = OpenEvent(SYNCHRONIZE, false, name.c_str());
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
    ResetEvent(c);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(c);
    EXPECT_EQ(OpenEvent(SYNCHRONIZE, false, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SharedMemoryTest, BothSidesSeeTheSameBytes) {
    const std::u16string name = UniqueName("shm");
    HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536,
                                   name.c_str());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* view = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[65535], 0);
    std::strcpy(view, "hello");
    Child child = StartTool(u"--shm-expect" + Arg(name) + u" hello --shm-write" + Arg(name) +
                            u" world");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_STREQ(view, "world");
    UnmapViewOfFile(view);
    CloseHandle(map);

    const std::u16string theirs = UniqueName("theirs");
    const std::u16string ready_name = UniqueName("ready"), go_name = UniqueName("go");
    HANDLE ready = CreateEvent(nullptr, false, false, ready_name.c_str());
    HANDLE go = CreateEvent(nullptr, false, false, go_name.c_str());
    Child creator = StartTool(u"--shm-create" + Arg(theirs) + u" 4096 fromchild --set-event" +
                              Arg(ready_name) + u" --wait-event" + Arg(go_name) + u" 60000");
    ASSERT_EQ(WaitForSingleObject(ready, kChildBoundMs), WAIT_OBJECT_0);
    HANDLE opened = OpenFileMapping(FILE_MAP_READ, false, theirs.c_str());
    ASSERT_NE(opened, nullptr);
    std::uint64_t size = 0;
    ASSERT_TRUE(GetFileMappingSize(opened, &size));
    EXPECT_EQ(size, 4096u);
    auto* read_only = static_cast<const char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(read_only, nullptr);
    EXPECT_STREQ(read_only, "fromchild");
    EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetEvent(go);
    EXPECT_EQ(creator.Wait(), 0);
    EXPECT_STREQ(read_only, "fromchild");  // we still hold it
    UnmapViewOfFile(read_only);
    CloseHandle(opened);
    EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, false, theirs.c_str()), nullptr);
    CloseHandle(ready);
    CloseHandle(go);
}

TEST(SharedMemoryTest, IsOwnerOnly) {
    const std::u16string name = UniqueName("private");
    HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                   name.c_str());
    ASSERT_NE(map, nullptr);
    std::string path = NamedObjectHostPath(NamedObjectKind::kSharedMemory, name.c_str());
    struct stat sb;
    ASSERT_EQ(::stat(path.c_str(), &sb), 0) << path;
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.st_uid, ::geteuid());
    std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(::stat(dir.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    EXPECT_EQ(sb.st_uid, ::geteuid());

    if (::geteuid() != 0) {
        CloseHandle(map);
        GTEST_SKIP() << "opening as another user needs root to change user in a child";
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
        int fd = ::open(path.c_str(), O_RDONLY);
        _exit(fd < 0 && errno == EACCES ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not change user, 11: the file opened";
    CloseHandle(map);
}

TEST(SharedMemoryTest, LivesWhileAHandleOrAViewRemains) {
    const std::u16string name = UniqueName("life");
    std::string path = NamedObjectHostPath(NamedObjectKind::kSharedMemory, name.c_str());
    HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, name.c_str());
    ASSERT_NE(map, nullptr);
    void* view = MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 100);
    ASSERT_NE(view, nullptr);
    CloseHandle(map);
    EXPECT_TRUE(Exists(path));
    HANDLE again = OpenFileMapping(FILE_MAP_READ, false, name.c_str());
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, false, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

// The whole content of an open file.
std::string ReadAll(int fd) {
    std::string out;
    char chunk[4096];
    for (off_t at = 0;; at += static_cast<off_t>(sizeof chunk)) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

// A process killed while it holds shared memory (a launcher and its game's block with the
// session key) leaves nothing readable behind: the last holder to close it, or the sweep of
// the next process to use the folder, zeroes the file before removing it. A descriptor kept
// on the file shows what its blocks still hold after the removal.
TEST(SharedMemoryTest, AKilledHoldersBytesAreZeroedBeforeTheFileGoes) {
    for (bool anotherHolds : {true, false}) {
        SCOPED_TRACE(anotherHolds ? "the last holder closes" : "the next process sweeps");
        const std::u16string name = UniqueName("secret");
        const std::string path = NamedObjectHostPath(NamedObjectKind::kSharedMemory, name.c_str());
        const std::u16string ready_name = UniqueName("ready");
        HANDLE ready = CreateEvent(nullptr, false, false, ready_name.c_str());
        Child host = StartTool(u"--shm-create" + Arg(name) + u" 8192 key-0123456789abcdef" +
                               u" --set-event" + Arg(ready_name) + u" --sleep 60000");
        ASSERT_EQ(WaitForSingleObject(ready, kChildBoundMs), WAIT_OBJECT_0);
        const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(raw, 0);
        EXPECT_NE(ReadAll(raw).find("key-0123456789abcdef"), std::string::npos);
        HANDLE game = anotherHolds ? OpenFileMapping(FILE_MAP_READ, false, name.c_str()) : nullptr;
        EXPECT_EQ(game != nullptr, anotherHolds);
        ASSERT_TRUE(TerminateProcess(host.process(), 9));
        EXPECT_EQ(host.Wait(), 9);
        if (anotherHolds) {
            CloseHandle(game);  // the game ends
        } else {
            Child next = StartTool(u"--mutex" + Arg(UniqueName("next")) + u" new");
            EXPECT_EQ(next.Wait(), 0);
        }
        EXPECT_FALSE(Exists(path));
        EXPECT_EQ(ReadAll(raw).find("key-0123456789abcdef"), std::string::npos);
        ::close(raw);
        CloseHandle(ready);
    }
}

TEST(SharedMemoryTest, TheOwnerCanRemoveTheNameAtOnce) {
    const std::u16string name = UniqueName("removed");
    HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    auto* view = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    std::strcpy(view, "old");
    ASSERT_TRUE(RemoveSharedMemory(name.c_str()));
    EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, false, name.c_str()), nullptr);
    EXPECT_STREQ(view, "old");  // what exists keeps working
    HANDLE fresh = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* fresh_view = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    EXPECT_EQ(fresh_view[0], 0);
    UnmapViewOfFile(fresh_view);
    CloseHandle(fresh);
    UnmapViewOfFile(view);
    CloseHandle(map);  // the old object's last handle must not remove the new one's name
    EXPECT_FALSE(RemoveSharedMemory(name.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SharedMemoryTest, ViewsAndSizesAreChecked) {
    const std::u16string name = UniqueName("sizes");
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 10, name.c_str()), nullptr);
    HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 131072, name.c_str());
    ASSERT_NE(map, nullptr);
    HANDLE same = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    std::uint64_t size = 0;
    GetFileMappingSize(same, &size);
    EXPECT_EQ(size, 131072u);  // the existing size wins
    EXPECT_EQ(MapViewOfFile(map, FILE_MAP_READ, 0, 100, 0), nullptr);  // misaligned
    EXPECT_EQ(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 131073), nullptr);
    EXPECT_EQ(MapViewOfFile(map, FILE_MAP_READ, 0, 131072, 0), nullptr);
    auto* upper = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 65536, 0));
    auto* whole = static_cast<char*>(MapViewOfFile(same, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(whole, nullptr);
    upper[0] = 'u';
    EXPECT_EQ(whole[65536], 'u');
    UnmapViewOfFile(upper);
    UnmapViewOfFile(whole);
    CloseHandle(same);
    CloseHandle(map);
    HANDLE file_backed = CreateFileMapping(reinterpret_cast<HANDLE>(4), nullptr, PAGE_READWRITE, 0, 10, nullptr);
    EXPECT_EQ(file_backed, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(NamedObjectTest, NamesFromPathsStayValidAndDistinct) {
    const std::u16string base = UniqueName("");
    const std::u16string distinct[] = {
        base + u"C:\\Games\\X$repair",  base + u"C:/Games/X$repair", base + u"c:\\games\\x$repair",
        base + u"C:\\Games\\X:repair", base + u"..\\..\\etc\\passwd", base + u"%2F",
        base + u"/",                   base + u"中文名称",
    };
    std::vector<HANDLE> held;
    std::set<std::string> paths;
    for (const std::u16string& n : distinct) {
        HANDLE m = CreateMutex(nullptr, false, n.c_str());
        ASSERT_NE(m, nullptr) << n.size();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << n.size();
        held.push_back(m);
        std::string path = NamedObjectHostPath(NamedObjectKind::kMutex, n.c_str());
        EXPECT_TRUE(paths.insert(path).second);
        EXPECT_EQ(path.find('/', path.rfind("/kdrm-")+1), path.rfind('/'));  // one flat folder
        EXPECT_TRUE(Exists(path));
    }
    // The namespace prefixes name the same object as the bare name.
    HANDLE bare = CreateMutex(nullptr, false, (base + u"plain").c_str());
    HANDLE global = CreateMutex(nullptr, false, (u"Global\\" + base + u"plain").c_str());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE local = OpenMutex(SYNCHRONIZE, false, (u"Local\\" + base + u"plain").c_str());
    EXPECT_NE(local, nullptr);
    // Kinds have their own names.
    HANDLE event = CreateEvent(nullptr, false, false, (base + u"plain").c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    for (HANDLE h : {bare, global, local, event}) CloseHandle(h);

    std::u16string longest = base + std::u16string(260 - base.size(), u'\u00e9');
    HANDLE l = CreateMutex(nullptr, false, longest.c_str());
    EXPECT_NE(l, nullptr);
    CloseHandle(l);
    EXPECT_EQ(CreateMutex(nullptr, false, (longest + u"x").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    for (HANDLE h : held) CloseHandle(h);
    for (const std::string& p : paths) EXPECT_FALSE(Exists(p));
}

// ---------------------------------------------------------------------------------------
// The private runtime folder.

constexpr uid_t kNobody = 65534;

using Environment = std::vector<std::pair<const char*, const char*>>;

// Starts `body` in a forked child as the user nobody with `env` set (a null value unsets),
// which exits with its result (10: could not change user). The child's id, or -1.
pid_t StartAsNobody(const Environment& env, int (*body)()) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            _exit(10);
        }
        for (const auto& [key, value] : env) {
            if (value) {
                ::setenv(key, value, 1);
            } else {
                ::unsetenv(key);
            }
        }
        _exit(body());
    }
    return pid;
}

// Runs `body` as StartAsNobody does and returns its exit code (-1: did not end normally).
int RunAsNobody(const Environment& env, int (*body)()) {
    const pid_t pid = StartAsNobody(env, body);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A folder the user nobody can pass through.
std::string OpenFolder(const TempDir& temp, const std::string& name) {
    ::chmod(temp.host().c_str(), 0755);
    std::string path = temp.host() + "/" + name;
    ::mkdir(path.c_str(), 0755);
    ::chmod(path.c_str(), 01777);
    return path;
}

bool DebugOutputNames(const std::string& text) {
    for (const auto& line : ReadDebugOutput()) {
        if (line.find(AsciiToUtf16(text)) != std::u16string::npos) return true;
    }
    return false;
}

// In the child: every named object and a window fail with ERROR_ACCESS_DENIED, and the debug
// output says which folder is wrong.
int EverythingIsRefused() {
    const char16_t name[] = u"kdrm-test-refused";
    if (CreateMutex(nullptr, false, name) != nullptr || GetLastError() != ERROR_ACCESS_DENIED) {
        return 11;
    }
    if (CreateEvent(nullptr, false, false, name) != nullptr ||
        GetLastError() != ERROR_ACCESS_DENIED) {
        return 12;
    }
    if (CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name) !=
            nullptr ||
        GetLastError() != ERROR_ACCESS_DENIED) {
        return 13;
    }
    if (CreateWindowEx(0, u"static", name, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr) != 0 ||
        GetLastError() != ERROR_ACCESS_DENIED) {
        return 14;
    }
    if (!PrivateRuntimeDirectory().empty()) return 15;
    const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/kdrm";
    if (!DebugOutputNames("private runtime folder \"" + folder + "\"")) return 16;
    return 0;
}

TEST(PrivateFolderTest, AFolderPlantedByAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    struct Case {
        const char* what;
        void (*plant)(const std::string& base, const std::string& folder);
        const char* says;
    };
    const Case cases[] = {
        {"another user's folder",
         [](const std::string&, const std::string& folder) { ::mkdir(folder.c_str(), 0777); },
         "belongs to user 0"},
        {"another user's private folder",
         [](const std::string&, const std::string& folder) { ::mkdir(folder.c_str(), 0700); },
         "cannot be opened"},
        {"a link to a folder of the victim's",
         [](const std::string& base, const std::string& folder) {
             std::string mine = base + "/mine";
             ::mkdir(mine.c_str(), 0700);
             if (::chown(mine.c_str(), kNobody, kNobody) != 0) return;
             ::symlink(mine.c_str(), folder.c_str());
         },
         "is a link"},
        {"a link to nowhere",
         [](const std::string& base, const std::string& folder) {
             ::symlink((base + "/nowhere").c_str(), folder.c_str());
         },
         "is a link"},
        {"a file",
         [](const std::string&, const std::string& folder) {
             ::close(::open(folder.c_str(), O_CREAT | O_WRONLY, 0666));
         },
         "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const std::string base = OpenFolder(temp, "run");
        c.plant(base, base + "/kdrm");
        static const char* says;
        says = c.says;
        int code = RunAsNobody({{"XDG_RUNTIME_DIR", base.c_str()}}, [] {
            int r = EverythingIsRefused();
            if (r == 0 && !DebugOutputNames(says)) r = 17;
            return r;
        });
        EXPECT_EQ(code, 0) << "10: could not change user; 11-14: a named object or window was "
                              "made; 15: the folder was accepted; 16, 17: not said";
        EXPECT_FALSE(Exists(base + "/nowhere"));
        EXPECT_FALSE(Exists(base + "/mine/mutex.kdrm-test-refused"));
    }
}

int HomeFolderWorks() {
    const std::string folder = std::string(std::getenv("HOME")) + "/.cache/kdrm-run";
    HANDLE m = CreateMutex(nullptr, false, u"kdrm-test-home");
    if (!m) return 11;
    if (PrivateRuntimeDirectory() != folder) return 12;
    struct stat sb;
    if (::lstat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != kNobody ||
        (sb.st_mode & 07777) != 0700) {
        return 13;
    }
    if (NamedObjectHostPath(NamedObjectKind::kMutex, u"kdrm-test-home").rfind(folder + "/", 0) !=
        0) {
        return 14;
    }
    HWND w = CreateWindowEx(0, u"static", u"kdrm-test-home", 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr);
    if (w == 0) return 15;
    DestroyWindow(w);
    CloseHandle(m);
    return 0;
}

TEST(PrivateFolderTest, WithoutARuntimeFolderItIsMadePrivateInTheHome) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    TempDir temp;
    const std::string home = OpenFolder(temp, "home");
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    int code =
        RunAsNobody({{"XDG_RUNTIME_DIR", nullptr}, {"HOME", home.c_str()}}, &HomeFolderWorks);
    EXPECT_EQ(code, 0) << "10: could not change user; 11: no mutex; 12: another folder; 13: not "
                          "private; 14: objects elsewhere; 15: no window";
}

// An ASCII text (as UniqueName gives) in 8 bits.
std::string Ascii(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
}

// The shared memory of the child below, and what it writes into it.
std::u16string g_memoryName;
std::string g_memoryMarker;
std::string g_memoryBase;  // where the users' memory folders are made ("" for /dev/shm)
std::string g_memorySays;   // what the debug output must say ("" for nothing)
bool g_memoryOnDisk = false;  // whether the log's warning of a block on disk is expected
std::u16string g_heldName;    // a block another process holds, to open first ("": none)
std::string g_heldMarker;     // what it holds

// A folder of this test's own under /dev/shm in which the children make their users' memory
// folders: the real names of /dev/shm are left alone, and parallel tests never meet. Empty
// when /dev/shm is not in memory.
class MemoryBase {
public:
    MemoryBase() {
        struct statfs fs;
        if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) return;
        char name[] = "/dev/shm/kdrm-test-XXXXXX";
        if (::mkdtemp(name) == nullptr || ::chmod(name, 01777) != 0) return;
        m_path = name;
    }
    ~MemoryBase() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    MemoryBase(const MemoryBase&) = delete;
    MemoryBase& operator=(const MemoryBase&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// In the child: the block g_heldName names, when set, opens and holds g_heldMarker; then the
// shared memory is made, written and left as a killed process leaves it. Its file must be in
// a folder whose path starts with `expected` followed by "/" (or, when `expected` ends with
// "-", by a fresh name's hex digits).
int SharedMemoryIn(const std::string& expected) {
    SetSharedMemoryBase(g_memoryBase);
    if (!g_heldName.empty()) {
        HANDLE theirs = OpenFileMapping(FILE_MAP_READ, false, g_heldName.c_str());
        if (theirs == nullptr) return 16;
        const void* bytes = MapViewOfFile(theirs, FILE_MAP_READ, 0, 0, 0);
        if (bytes == nullptr || std::memcmp(bytes, g_heldMarker.data(), g_heldMarker.size()) != 0) {
            return 17;
        }
    }
    HANDLE m = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                 g_memoryName.c_str());
    if (m == nullptr) return 11;
    void* view = MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) return 13;
    std::memcpy(view, g_memoryMarker.data(), g_memoryMarker.size());
    const std::string path = NamedObjectHostPath(NamedObjectKind::kSharedMemory,
                                                 g_memoryName.c_str());
    const std::string folder = path.substr(0, path.rfind('/'));
    if (expected.back() == '-' ? folder.rfind(expected, 0) != 0 ||
                                     folder.find('/', expected.size()) != std::string::npos
                               : folder != expected) {
        return 12;
    }
    if (!g_memorySays.empty() && !DebugOutputNames(g_memorySays)) return 14;
    if (SharedMemoryOnDiskWarning().empty() == g_memoryOnDisk) return 15;
    return 0;  // ends without closing, as a killed launcher
}

// Whether any file below `folder` holds `marker`.
bool SomeFileHolds(const std::string& folder, const std::string& marker) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec || !it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        if (bytes.find(marker) != std::string::npos) return true;
    }
    return false;
}

// Why the tests of memory folders taken or recorded cannot run here (empty when they can):
// they need /dev/shm in memory, and the temporary folder on a disk.
std::string MissingPlaces(const MemoryBase& memory, const TempDir& temp) {
    struct statfs fs;
    if (memory.path().empty()) return "/dev/shm is not in memory";
    if (::statfs(temp.host().c_str(), &fs) != 0) return "the temporary folder cannot be seen";
    if (fs.f_type == TMPFS_MAGIC) return "the temporary folder is in memory";
    return std::string();
}

// Whether `folder` is the user nobody's own, mode 0700, in memory, and not a link.
bool IsPrivateMemoryFolder(const std::string& folder) {
    struct stat sb;
    struct statfs fs;
    return ::lstat(folder.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_uid == kNobody &&
           (sb.st_mode & 07777) == 0700 && ::statfs(folder.c_str(), &fs) == 0 &&
           fs.f_type == TMPFS_MAGIC;
}

const char* const kMemoryCodes =
    "10: could not change user; 11: no shared memory; 12: elsewhere; 13: no view; 14: not "
    "said; 15: the warning for the log is wrong; 16: the held block is not found; 17: it holds "
    "something else";

// Without XDG_RUNTIME_DIR the runtime folder is in the home, on disk; the game's block (its
// session key) must not be: shared memory lives in the user's own folder in memory, even
// when its holder was killed and nothing zeroed it.
TEST(PrivateFolderTest, WithoutARuntimeFolderSharedMemoryStaysInMemory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    MemoryBase memory;
    if (memory.path().empty()) GTEST_SKIP() << "/dev/shm is not in memory";
    TempDir temp;
    const std::string home = OpenFolder(temp, "home");
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    g_memoryName = UniqueName("block");
    g_memoryMarker = "session-key-" + Ascii(g_memoryName);
    g_memoryBase = memory.path();
    g_memorySays.clear();
    g_memoryOnDisk = false;
    static std::string folder;
    folder = memory.path() + "/kdrm-" + std::to_string(kNobody);
    const int code = RunAsNobody({{"XDG_RUNTIME_DIR", nullptr}, {"HOME", home.c_str()}},
                                 [] { return SharedMemoryIn(folder); });
    EXPECT_EQ(code, 0) << kMemoryCodes;
    EXPECT_FALSE(SomeFileHolds(home, g_memoryMarker)) << "the block is on disk";
    EXPECT_TRUE(IsPrivateMemoryFolder(folder));
    // The killed holder's file is there until a sweep.
    EXPECT_TRUE(SomeFileHolds(folder, g_memoryMarker));
    g_memoryBase.clear();
}

// /dev/shm is every user's: a name taken there by another user cannot hold our shared memory,
// nor can a runtime folder on a disk. The block goes to a private folder of a fresh name in
// memory, which the runtime folder records for the user's next processes (the game opens the
// block by its name); the debug output says so once.
TEST(PrivateFolderTest, ATakenNameOrARuntimeFolderOnDiskGivesWayToAFolderInMemory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    struct Case {
        const char* what;
        bool runtimeOnDisk;  // XDG_RUNTIME_DIR set, to a folder on disk
        void (*plant)(const std::string& base, const std::string& folder);
        const char* says;
        bool fresh;  // a folder of a fresh name (else the usual one)
    };
    const Case cases[] = {
        {"another user's folder", false,
         [](const std::string&, const std::string& folder) { ::mkdir(folder.c_str(), 0777); },
         "belongs to user 0", true},
        {"a link to a folder of the victim's", false,
         [](const std::string& base, const std::string& folder) {
             std::string mine = base + "/mine";
             ::mkdir(mine.c_str(), 0700);
             if (::chown(mine.c_str(), kNobody, kNobody) != 0) return;
             ::symlink(mine.c_str(), folder.c_str());
         },
         "is a link", true},
        {"a runtime folder on disk", true, [](const std::string&, const std::string&) {}, "",
         false},
        {"a runtime folder on disk and a link", true,
         [](const std::string& base, const std::string& folder) {
             ::symlink((base + "/nowhere").c_str(), folder.c_str());
         },
         "is a link", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBase memory;
        TempDir temp;
        const std::string missing = MissingPlaces(memory, temp);
        if (!missing.empty()) GTEST_SKIP() << missing;
        const std::string home = OpenFolder(temp, "home");
        ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
        ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
        static std::string xdg;
        xdg = OpenFolder(temp, "xdg");
        const std::string runtime = c.runtimeOnDisk ? xdg + "/kdrm" : home + "/.cache/kdrm-run";
        const std::string usual = memory.path() + "/kdrm-" + std::to_string(kNobody);
        c.plant(memory.path(), usual);
        g_memoryBase = memory.path();
        g_memorySays = c.says;
        g_memoryOnDisk = false;
        static std::string expected;
        expected = c.fresh ? usual + "-" : usual;
        static std::string homeVariable;
        homeVariable = home;
        const auto child = [](bool runtimeOnDisk) {
            return RunAsNobody({{"XDG_RUNTIME_DIR", runtimeOnDisk ? xdg.c_str() : nullptr},
                                {"HOME", homeVariable.c_str()}},
                               [] { return SharedMemoryIn(expected); });
        };
        g_memoryName = UniqueName("taken");
        g_memoryMarker = "session-key-" + Ascii(g_memoryName);
        EXPECT_EQ(child(c.runtimeOnDisk), 0) << kMemoryCodes;
        EXPECT_FALSE(SomeFileHolds(home, g_memoryMarker)) << "the block is on disk";
        EXPECT_FALSE(SomeFileHolds(xdg, g_memoryMarker)) << "the block is on disk";
        std::string folder = usual;
        if (c.fresh) {
            // The fresh folder is recorded where only the user looks, and is the user's own.
            std::error_code ec;
            folder = std::filesystem::read_symlink(runtime + "/shm-folder", ec).string();
            ASSERT_FALSE(ec) << "no record in " << runtime;
            EXPECT_EQ(folder.rfind(usual + "-", 0), 0u) << folder;
            EXPECT_EQ(folder.size(), usual.size() + 33) << folder;
        }
        EXPECT_TRUE(IsPrivateMemoryFolder(folder)) << folder;
        EXPECT_TRUE(SomeFileHolds(folder, g_memoryMarker)) << folder;
        // The user's next process finds the same folder.
        expected = folder;
        g_memoryName = UniqueName("again");
        g_memoryMarker = "session-key-" + Ascii(g_memoryName);
        g_memorySays.clear();
        EXPECT_EQ(child(c.runtimeOnDisk), 0) << kMemoryCodes;
        EXPECT_TRUE(SomeFileHolds(folder, g_memoryMarker)) << folder;
    }
    g_memoryBase.clear();
    g_memorySays.clear();
}

// A descriptor of the file below `folder` that holds `marker`, to see later what its blocks
// hold once the file is gone; -1 when none does.
int OpenFileHolding(const std::string& folder, const std::string& marker) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (ReadAll(fd).find(marker) != std::string::npos) return fd;
        ::close(fd);
    }
    return -1;
}

// The folder a record in the runtime folder names; empty when there is none.
std::string RecordedFolder(const std::string& record) {
    std::error_code ec;
    return std::filesystem::read_symlink(record, ec).string();
}

// A user's folder for home: the user nobody's own, for the runtime folder to be made in.
std::string NobodysHome(const TempDir& temp) {
    const std::string home = OpenFolder(temp, "home");
    EXPECT_EQ(::chmod(home.c_str(), 0755), 0);
    EXPECT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    return home;
}

// A folder of `owner` with `mode` at `path`.
void MakeFolder(const std::string& path, uid_t owner, mode_t mode) {
    ::mkdir(path.c_str(), mode);
    if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), owner, owner) != 0) {
        ADD_FAILURE() << "cannot make " << path;
    }
}

std::string g_homeVariable;    // HOME of the children below
std::string g_expectedFolder;  // as SharedMemoryIn takes it
int g_readyPipe = -1;          // where a holder that lives on says its code

int SharedMemoryInExpected() {
    return SharedMemoryIn(g_expectedFolder);
}

// The user's next process: its shared memory where g_expectedFolder says.
int NextStart() {
    return RunAsNobody({{"XDG_RUNTIME_DIR", nullptr}, {"HOME", g_homeVariable.c_str()}},
                       &SharedMemoryInExpected);
}

// Gives the shared memory block of a new name (and its marker) to the next process.
void NextBlock(const std::string& suffix) {
    g_memoryName = UniqueName(suffix);
    g_memoryMarker = "session-key-" + Ascii(g_memoryName);
}

// Starts a process of the user (with `env`) that makes its block as SharedMemoryIn does with
// g_expectedFolder and lives on holding it. Its code as kMemoryCodes says (-1: it said
// nothing), and its id in *pid.
int StartHolder(const Environment& env, pid_t* pid) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    g_readyPipe = ready[1];
    *pid = StartAsNobody(env, [] {
        const char code = static_cast<char>(SharedMemoryIn(g_expectedFolder));
        if (::write(g_readyPipe, &code, 1) != 1) return 20;
        for (;;) ::pause();
    });
    ::close(ready[1]);
    char code = 0;
    const bool said = ::read(ready[0], &code, 1) == 1;
    ::close(ready[0]);
    return said ? code : -1;
}

// A memory folder of a fresh name was used while another user held the usual name, and that
// user has left. While a process of the user holds a block there, the user's next process
// finds it (the game opens the block its launcher holds) and makes its own there too; once
// none does, the next process uses the usual name and sweeps the old folder: the blocks of
// killed processes are zeroed and removed, then the folder and its record.
TEST(PrivateFolderTest, ARecordedMemoryFolderServesWhileInUseAndIsSweptOnceNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    struct Case {
        const char* what;
        bool liveHolder;  // a process of the user still holds a block in the old folder
    };
    const Case cases[] = {
        {"the squatter leaves", false},
        {"the squatter leaves while a holder lives", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBase memory;
        if (memory.path().empty()) GTEST_SKIP() << "/dev/shm is not in memory";
        TempDir temp;
        g_homeVariable = NobodysHome(temp);
        const std::string record = g_homeVariable + "/.cache/kdrm-run/shm-folder";
        const std::string usual = memory.path() + "/kdrm-" + std::to_string(kNobody);
        ASSERT_EQ(::mkdir(usual.c_str(), 0777), 0);  // taken by another user
        g_memoryBase = memory.path();
        g_memorySays.clear();
        g_memoryOnDisk = false;

        // A launcher killed while its game's block is in a folder of a fresh name.
        NextBlock("killed");
        const std::string killedMarker = g_memoryMarker;
        g_expectedFolder = usual + "-";
        ASSERT_EQ(NextStart(), 0) << kMemoryCodes;
        const std::string fresh = RecordedFolder(record);
        ASSERT_EQ(fresh.rfind(usual + "-", 0), 0u) << fresh;
        const int killed = OpenFileHolding(fresh, killedMarker);
        ASSERT_GE(killed, 0);

        // Another one that lives on, holding its block there.
        pid_t holder = -1;
        int held = -1;
        if (c.liveHolder) {
            NextBlock("live");
            g_expectedFolder = fresh;
            ASSERT_EQ(StartHolder({{"XDG_RUNTIME_DIR", nullptr}, {"HOME", g_homeVariable.c_str()}},
                                  &holder),
                      0)
                << kMemoryCodes;
            held = OpenFileHolding(fresh, g_memoryMarker);
            ASSERT_GE(held, 0);
        }
        const std::string liveName = Ascii(g_memoryName);
        const std::string liveMarker = g_memoryMarker;

        ASSERT_EQ(::rmdir(usual.c_str()), 0);  // the other user leaves
        NextBlock("next");
        if (c.liveHolder) {
            g_expectedFolder = fresh;
            g_heldName = AsciiToUtf16(liveName);
            g_heldMarker = liveMarker;
        } else {
            g_expectedFolder = usual;
        }
        EXPECT_EQ(NextStart(), 0) << kMemoryCodes;
        g_heldName.clear();
        EXPECT_EQ(ReadAll(killed).find(killedMarker), std::string::npos) << "not zeroed";
        ::close(killed);
        if (c.liveHolder) {
            EXPECT_TRUE(SomeFileHolds(fresh, liveMarker)) << "a live process's block went";
            EXPECT_EQ(RecordedFolder(record), fresh);
            // Once it is killed too, the next process uses the usual name and sweeps the rest.
            ASSERT_EQ(::kill(holder, SIGKILL), 0);
            ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
            NextBlock("after");
            g_expectedFolder = usual;
            EXPECT_EQ(NextStart(), 0) << kMemoryCodes;
            EXPECT_EQ(ReadAll(held).find(liveMarker), std::string::npos) << "not zeroed";
            ::close(held);
        }
        EXPECT_FALSE(Exists(fresh)) << "the old folder stays";
        EXPECT_FALSE(Exists(record)) << "the record stays";
    }
    g_memoryBase.clear();
}

// The record is a file that anything of the user's may have damaged: a folder it names is
// swept only when it is a memory folder of a fresh name of the user's own in the folder where
// such folders are made. Anything else is left alone, said on the debug output, and the
// record dropped. A record made aside by a process killed before it renamed it is swept as
// the record is.
TEST(PrivateFolderTest, ARecordNamingAnythingButAFolderOfOursIsDroppedUnswept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const std::string kFreshName =
        "kdrm-" + std::to_string(kNobody) + "-" + "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* what;
        const char* record;
        bool onDisk;       // the folder is on a disk, else in memory
        bool otherBase;    // in memory, but not where the memory folders are made
        bool freshName;    // named as a fresh memory folder of the user's, else "elsewhere"
        uid_t owner;       // its owner (another user's is open to all)
        bool throughLink;  // the record names a link of a fresh name to it
        const char* says;  // "" when the folder is swept
    };
    const Case cases[] = {
        {"a link to a folder of ours", "shm-folder", false, false, false, kNobody, true,
         "is a link"},
        {"another user's folder", "shm-folder", false, false, true, 0, false, "belongs to user 0"},
        {"a folder on a disk", "shm-folder", true, false, true, kNobody, false,
         "is not a name of a folder of ours"},
        {"a folder of another name", "shm-folder", false, false, false, kNobody, false,
         "is not a name of a folder of ours"},
        {"a folder of ours in another memory folder", "shm-folder", false, true, true, kNobody,
         false, "is not a name of a folder of ours"},
        {"a record made aside", "shm-folder.new", false, false, true, kNobody, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBase memory;
        MemoryBase otherMemory;
        TempDir temp;
        const std::string missing = MissingPlaces(memory, temp);
        if (!missing.empty()) GTEST_SKIP() << missing;
        g_homeVariable = NobodysHome(temp);
        const std::string runtime = g_homeVariable + "/.cache/kdrm-run";
        MakeFolder(g_homeVariable + "/.cache", kNobody, 0700);
        MakeFolder(runtime, kNobody, 0700);
        const std::string place = c.onDisk      ? OpenFolder(temp, "disk")
                                  : c.otherBase ? otherMemory.path()
                                                : memory.path();
        const std::string blockFolder = place + "/" + (c.freshName ? kFreshName : "elsewhere");
        MakeFolder(blockFolder, c.owner, c.owner == kNobody ? 0700 : 0777);
        std::string target = blockFolder;
        if (c.throughLink) {
            target = place + "/" + kFreshName;
            ASSERT_EQ(::symlink(blockFolder.c_str(), target.c_str()), 0);
        }
        const std::string record = runtime + "/" + c.record;
        ASSERT_EQ(::symlink(target.c_str(), record.c_str()), 0);
        // A block nobody holds: what a sweep removes.
        const std::string block = blockFolder + "/shm.stale";
        const std::string marker = "session-key-stale";
        std::ofstream(block, std::ios::binary) << marker;
        ASSERT_EQ(::chown(block.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(block.c_str(), 0600), 0);

        g_memoryBase = memory.path();
        g_memorySays = c.says[0] ? std::string("\"") + target + "\" " + c.says : std::string();
        g_memoryOnDisk = false;
        g_expectedFolder = memory.path() + "/kdrm-" + std::to_string(kNobody);
        NextBlock("next");
        EXPECT_EQ(NextStart(), 0) << kMemoryCodes;
        EXPECT_FALSE(Exists(record)) << "the record stays";
        if (c.says[0]) {
            EXPECT_TRUE(SomeFileHolds(blockFolder, marker)) << "swept: " << blockFolder;
        } else {
            EXPECT_FALSE(Exists(blockFolder)) << "not swept";
        }
    }
    g_memoryBase.clear();
    g_memorySays.clear();
}

// Only when no folder in memory can be had at all (here the folder of the users' memory
// folders is on a disk) does shared memory go to the runtime folder: the debug output says
// so, and the warning for the log names the place.
TEST(PrivateFolderTest, WithNoFolderInMemoryTheRuntimeFolderTakesItWithAWarning) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    TempDir temp;
    struct statfs fs;
    ASSERT_EQ(::statfs(temp.host().c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "the temporary folder is in memory";
    const std::string base = OpenFolder(temp, "shm");
    const std::string home = OpenFolder(temp, "home");
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    const std::string folder = base + "/kdrm-" + std::to_string(kNobody);
    g_memoryName = UniqueName("fallback");
    g_memoryMarker = "session-key-" + Ascii(g_memoryName);
    g_memoryBase = base;
    g_memorySays = "\"" + folder + "\" is not on a memory file system";
    g_memoryOnDisk = true;
    static std::string runtime;
    runtime = home + "/.cache/kdrm-run";
    const int code = RunAsNobody({{"XDG_RUNTIME_DIR", nullptr}, {"HOME", home.c_str()}},
                                 [] { return SharedMemoryIn(runtime); });
    EXPECT_EQ(code, 0) << kMemoryCodes;
    EXPECT_FALSE(SomeFileHolds(base, g_memoryMarker));
    g_memoryBase.clear();
    g_memorySays.clear();
    g_memoryOnDisk = false;
}

TEST(PrivateFolderTest, OurOwnFolderWithLooseModeIsMadePrivate) {
    TempDir temp;
    const std::string folder = temp.host() + "/kdrm";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", temp.host().c_str(), 1);
    EXPECT_EQ(PrivateRuntimeDirectory(), folder);
    struct stat sb;
    ASSERT_EQ(::stat(folder.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0700u);
    HANDLE m = CreateMutex(nullptr, false, UniqueName("loose").c_str());
    EXPECT_NE(m, nullptr);
    CloseHandle(m);
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
}  // namespace kdrm_test
