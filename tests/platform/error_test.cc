// The per-thread last error, and process and thread ids.
#include "plat/error.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#include "plat/ids.h"

namespace {

// Tests the per-thread last error code, the numbers its codes carry, the mapping from errno, and
// the process and thread id queries. Each thread must start at ERROR_SUCCESS and see only its own
// last error, and PreserveLastError must put back the saved code when its scope ends. Thread ids
// must differ between live threads. A forked child must report ids of its own, which it sends back
// to the parent through a pipe.
TEST(PlatErrorTest, CodesAreWindowsNumbers) {
    EXPECT_EQ(plat::ERROR_SUCCESS, 0u);
    EXPECT_EQ(plat::ERROR_FILE_NOT_FOUND, 2u);
    EXPECT_EQ(plat::ERROR_PATH_NOT_FOUND, 3u);
    EXPECT_EQ(plat::ERROR_ACCESS_DENIED, 5u);
    EXPECT_EQ(plat::ERROR_INVALID_HANDLE, 6u);
    EXPECT_EQ(plat::ERROR_NOT_ENOUGH_MEMORY, 8u);
    EXPECT_EQ(plat::ERROR_INVALID_PARAMETER, 87u);
    EXPECT_EQ(plat::ERROR_INSUFFICIENT_BUFFER, 122u);
    EXPECT_EQ(plat::ERROR_ALREADY_EXISTS, 183u);
    EXPECT_EQ(plat::WAIT_TIMEOUT, 258u);
    EXPECT_EQ(plat::ERROR_NO_UNICODE_TRANSLATION, 1113u);
}

TEST(PlatErrorTest, EachThreadHasItsOwnLastError) {
    // The main thread sets this before the threads start; the check after the joins shows that
    // none of their writes reached it.
    plat::SetLastError(plat::ERROR_ACCESS_DENIED);
    std::vector<plat::ErrorCode> seen(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([i, &seen] {
            plat::ErrorCode start = plat::GetLastError();  // a new thread starts clean
            plat::SetLastError(1000 + i);
            // Yielding between the set and the get lets other threads write their values first, so
            // a shared slot would show another thread's number here.
            std::this_thread::yield();
            // A thread that did not start at ERROR_SUCCESS records 0, which then fails the check
            // below.
            seen[i] = start == plat::ERROR_SUCCESS ? plat::GetLastError() : 0;
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[i], 1000u + i);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
}

TEST(PlatErrorTest, PreserveLastErrorRestoresOnScopeExit) {
    plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
    {
        // keep saves the current code, FILE_NOT_FOUND, and its destructor restores it at the
        // closing brace, undoing INVALID_HANDLE.
        plat::PreserveLastError keep;
        plat::SetLastError(plat::ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
}

TEST(PlatErrorTest, ErrnoMapping) {
    struct {
        int err;
        plat::ErrorCode code;
    } const cases[] = {
        {0, plat::ERROR_SUCCESS},
        {ENOENT, plat::ERROR_FILE_NOT_FOUND},
        {ENOTDIR, plat::ERROR_PATH_NOT_FOUND},
        {EACCES, plat::ERROR_ACCESS_DENIED},
        {EPERM, plat::ERROR_ACCESS_DENIED},
        {EBADF, plat::ERROR_INVALID_HANDLE},
        {ENOMEM, plat::ERROR_NOT_ENOUGH_MEMORY},
        {EEXIST, plat::ERROR_ALREADY_EXISTS},
        {EINVAL, plat::ERROR_INVALID_PARAMETER},
        {ENOSPC, plat::ERROR_DISK_FULL},
        {ENAMETOOLONG, plat::ERROR_FILENAME_EXCED_RANGE},
        {ENOTEMPTY, plat::ERROR_DIR_NOT_EMPTY},
        {EILSEQ, plat::ERROR_NO_UNICODE_TRANSLATION},
        {ETIMEDOUT, plat::ERROR_TIMEOUT},
        {EHOSTUNREACH, plat::ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        // Several errno values can share a code: EACCES and EPERM both give ACCESS_DENIED, and
        // EHOSTUNREACH, which has no closer code, gives ERROR_GEN_FAILURE.
        EXPECT_EQ(plat::ErrorFromErrno(c.err), c.code) << c.err;
    }
    // SetLastErrorFromErrno stores the mapped code and also returns it.
    EXPECT_EQ(plat::SetLastErrorFromErrno(ENOENT), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
}

TEST(PlatIdsTest, ProcessAndThreadIds) {
    EXPECT_EQ(plat::GetCurrentProcessId(), static_cast<std::uint32_t>(getpid()));
    std::uint32_t main_tid = plat::GetCurrentThreadId();
    EXPECT_NE(main_tid, 0u);
    EXPECT_EQ(plat::GetCurrentThreadId(), main_tid);
    std::set<std::uint32_t> ids{main_tid};
    std::vector<std::uint32_t> tids(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([i, &tids] { tids[i] = plat::GetCurrentThreadId(); });
    }
    for (auto& t : threads) t.join();
    for (std::uint32_t t : tids) ids.insert(t);
    // The main thread and the three others must give four distinct ids.
    EXPECT_EQ(ids.size(), 4u);
}

TEST(PlatIdsTest, ForkedChildSeesItsOwnIds) {
    std::uint32_t parent_tid = plat::GetCurrentThreadId();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::uint32_t ids[2] = {plat::GetCurrentProcessId(), plat::GetCurrentThreadId()};
        ssize_t n = write(fds[1], ids, sizeof ids);
        // _exit skips the test framework's teardown in the child, and the exit code reports only a
        // short write.
        _exit(n == sizeof ids ? 0 : 1);
    }
    std::uint32_t ids[2] = {0, 0};
    ASSERT_EQ(read(fds[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    close(fds[1]);
    // Both ids must equal the pid fork returned, and the thread id must differ from the parent's,
    // so a thread id kept from before the fork fails.
    EXPECT_EQ(ids[0], static_cast<std::uint32_t>(child));
    EXPECT_EQ(ids[1], static_cast<std::uint32_t>(child));
    EXPECT_NE(ids[1], parent_tid);
}

}  // namespace
