// Range locks of file handles: shared and exclusive, waiting or not, exact unlocks, and the
// locks of one handle against another's, in this process and another.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "fs_fixture.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/handle.h"

namespace fs_test {
namespace {

using plat::ErrorCode;
using plat::GetLastError;
using plat::HANDLE;
using plat::INVALID_HANDLE_VALUE;

// All 64 bits set. As a length from offset 0 it covers every byte up to 2^64 - 1. From offset 2
// the range's end no longer fits in 64 bits, which the step table expects to be refused.
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();

// Two read-write handles, a and b, each opened on its own to the same file. A lock taken through
// one handle therefore meets the other handle's locks as another owner's.
class FsLockTest : public FsTest {
protected:
    // If an ASSERT fails inside the loop, SetUp returns early. The slot not yet opened keeps
    // INVALID_HANDLE_VALUE, and TearDown skips it.
    void SetUp() override {
        FsTest::SetUp();
        // The file holds ten bytes, offsets 0-9. The tests also lock ranges far past that, which
        // the calls accept.
        WriteHost("client/locked.bin", "0123456789");
        for (HANDLE& h : handles_) {
            h = Open(plat::GENERIC_READ | plat::GENERIC_WRITE);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
        }
    }
    void TearDown() override {
        for (HANDLE h : handles_) {
            if (h != INVALID_HANDLE_VALUE) plat::CloseHandle(h);
        }
        FsTest::TearDown();
    }
    // Opens by the bare name "locked.bin". The tests take it to be the file that SetUp wrote under
    // client/ on the host.
    static HANDLE Open(uint32_t access) {
        return plat::CreateFile(u"locked.bin", access, plat::OPEN_EXISTING);
    }
    HANDLE a() const { return handles_[0]; }
    HANDLE b() const { return handles_[1]; }
    // Clearing the slot keeps TearDown from closing the handle a second time. After this call a()
    // returns INVALID_HANDLE_VALUE.
    void CloseA() {
        ASSERT_TRUE(plat::CloseHandle(handles_[0]));
        handles_[0] = INVALID_HANDLE_VALUE;
    }

private:
    // Both slots start invalid, so TearDown closes only handles that SetUp really opened.
    HANDLE handles_[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
};

// Low and High split a 64-bit value into the two 32-bit halves the plat calls take. For example, 1
// << 40 gives low 0 and high 256, and kAll gives 0xFFFFFFFF for both.
uint32_t Low(uint64_t v) {
    return static_cast<uint32_t>(v);
}
uint32_t High(uint64_t v) {
    return static_cast<uint32_t>(v >> 32);
}

// LockFile takes no flags. As the steps show, it locks exclusively and fails at once with
// ERROR_LOCK_VIOLATION instead of waiting.
bool Lock(HANDLE h, uint64_t offset, uint64_t length) {
    return plat::LockFile(h, Low(offset), High(offset), Low(length), High(length));
}
bool Unlock(HANDLE h, uint64_t offset, uint64_t length) {
    return plat::UnlockFile(h, Low(offset), High(offset), Low(length), High(length));
}
// The Ex forms carry the offset in the OVERLAPPED and pass 0 as reserved. Flags pass through
// unchanged. Without LOCKFILE_FAIL_IMMEDIATELY the call waits, which the waiting test relies on.
bool LockEx(HANDLE h, uint32_t flags, uint64_t offset, uint64_t length) {
    plat::OVERLAPPED at{};
    at.Offset = Low(offset);
    at.OffsetHigh = High(offset);
    return plat::LockFileEx(h, flags, 0, Low(length), High(length), &at);
}
bool UnlockEx(HANDLE h, uint64_t offset, uint64_t length) {
    plat::OVERLAPPED at{};
    at.Offset = Low(offset);
    at.OffsetHigh = High(offset);
    return plat::UnlockFileEx(h, 0, Low(length), High(length), &at);
}

// Waits until /proc/locks shows a request blocked on the file at `host` (lines of waiters
// carry "->"), so that a test unlocks only once the waiter really waits in the kernel.
bool SomeoneWaitsOn(const std::string& host) {
    struct stat st {};
    // A file that cannot be stat'ed fails the wait at once.
    if (stat(host.c_str(), &st) != 0) return false;
    // /proc/locks names a file as device:inode. Matching the inode with its leading colon and
    // trailing space keeps inode 12 from matching 123.
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    // Polls for up to 3000 rounds of 10 ms, about 30 seconds, then gives up with false, which
    // fails the caller's EXPECT.
    for (int round = 0; round < 3000; ++round) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// kNow asks for a shared lock that does not wait. kExclusiveNow asks for an exclusive one that
// does not wait.
constexpr uint32_t kNow = plat::LOCKFILE_FAIL_IMMEDIATELY;
constexpr uint32_t kExclusiveNow = plat::LOCKFILE_EXCLUSIVE_LOCK | plat::LOCKFILE_FAIL_IMMEDIATELY;

// The steps run in order on one shared set of locks, so each row depends on the rows before it.
// Reordering or removing a row changes what later rows meet.
TEST_F(FsLockTest, SharedExclusiveAndExactUnlocks) {
    enum Call { kLock, kLockEx, kUnlock, kUnlockEx };
    struct Step {
        Call call;
        int who;  // 0: a, 1: b
        uint64_t offset;
        uint64_t length;
        uint32_t flags;   // of LockFileEx
        ErrorCode error;  // ERROR_SUCCESS: the call succeeds
    };
    // b's exclusive 20-24 blocks even b's own second lock at 24, while b's shared lock at 12 sits
    // inside its own shared 5-14. Unlocking 12 removes only that one-byte range. An unlock must
    // match one locked range exactly, so 100-119 spanning two ranges and 105-109 inside one both
    // fail. a's lock at 2^40 conflicts with b's 2^40 - 1 of length 2, which covers byte 2^40, and
    // leaves 2^40 + 1 free.
    const Step steps[] = {
        {kLockEx, 0, 0, 10, kNow, plat::ERROR_SUCCESS},                 // a shares 0-9
        {kLockEx, 1, 5, 10, kNow, plat::ERROR_SUCCESS},                 // and b 5-14
        {kLock, 1, 0, 1, 0, plat::ERROR_LOCK_VIOLATION},                // exclusive over a's
        {kLockEx, 1, 9, 1, kExclusiveNow, plat::ERROR_LOCK_VIOLATION},  // over both
        {kLockEx, 1, 20, 5, kExclusiveNow, plat::ERROR_SUCCESS},        // b's own 20-24
        {kLockEx, 0, 22, 1, kNow, plat::ERROR_LOCK_VIOLATION},          // shared over it
        {kLock, 1, 24, 1, 0, plat::ERROR_LOCK_VIOLATION},               // b over b's own
        {kLockEx, 1, 12, 1, kNow, plat::ERROR_SUCCESS},                 // b shares its own
        {kUnlock, 1, 12, 1, 0, plat::ERROR_SUCCESS},
        {kLock, 0, 12, 1, 0, plat::ERROR_LOCK_VIOLATION},  // b's 5-14 still holds
        {kLock, 0, 100, 10, 0, plat::ERROR_SUCCESS},       // two adjacent ranges
        {kLock, 0, 110, 10, 0, plat::ERROR_SUCCESS},
        {kUnlock, 0, 100, 20, 0, plat::ERROR_NOT_LOCKED},  // unlock one at a time
        {kUnlock, 0, 105, 5, 0, plat::ERROR_NOT_LOCKED},   // and whole
        {kUnlockEx, 0, 110, 10, 0, plat::ERROR_SUCCESS},
        {kUnlock, 0, 100, 10, 0, plat::ERROR_SUCCESS},
        {kUnlock, 0, 100, 10, 0, plat::ERROR_NOT_LOCKED},  // no longer locked
        {kUnlock, 0, 20, 5, 0, plat::ERROR_NOT_LOCKED},    // b's, not a's
        {kUnlock, 0, 0, 10, 0, plat::ERROR_SUCCESS},
        {kLock, 1, 0, 5, 0, plat::ERROR_SUCCESS},                  // a gave 0-4 up
        {kLock, 0, 0, kAll, 0, plat::ERROR_LOCK_VIOLATION},        // the whole file
        {kLock, 0, uint64_t{1} << 40, 1, 0, plat::ERROR_SUCCESS},  // far past the end
        {kLock, 1, (uint64_t{1} << 40) - 1, 2, 0, plat::ERROR_LOCK_VIOLATION},
        {kLock, 1, (uint64_t{1} << 40) + 1, 1, 0, plat::ERROR_SUCCESS},
        {kLock, 0, 200, 0, 0, plat::ERROR_INVALID_PARAMETER},  // zero length
        {kLockEx, 0, 200, 0, kNow, plat::ERROR_INVALID_PARAMETER},
        {kUnlock, 1, 0, 0, 0, plat::ERROR_INVALID_PARAMETER},
        {kLock, 0, 2, kAll, 0, plat::ERROR_INVALID_PARAMETER},     // past 2^64 - 1
        {kLockEx, 0, 200, 1, 0x4, plat::ERROR_INVALID_PARAMETER},  // unknown flag
    };
    // Step::who indexes this array: 0 for a, 1 for b.
    HANDLE handles[] = {a(), b()};
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        HANDLE h = handles[s.who];
        // A sentinel value. A call that succeeds must leave the last error untouched, and one that
        // fails must set exactly the row's error, as the check below tells apart.
        plat::SetLastError(12345);
        bool ok = false;
        switch (s.call) {
            case kLock:
                ok = Lock(h, s.offset, s.length);
                break;
            case kLockEx:
                ok = LockEx(h, s.flags, s.offset, s.length);
                break;
            case kUnlock:
                ok = Unlock(h, s.offset, s.length);
                break;
            case kUnlockEx:
                ok = UnlockEx(h, s.offset, s.length);
                break;
        }
        // The row index in the message identifies which step broke the sequence.
        EXPECT_EQ(ok, s.error == plat::ERROR_SUCCESS) << "step " << i;
        EXPECT_EQ(GetLastError(), ok ? 12345u : s.error) << "step " << i;
    }

    // The Ex forms want reserved 0 and an offset.
    plat::OVERLAPPED at{};
    // A length of 1 at offset 0 would be valid here, so the reserved value of 1 alone makes the
    // call fail. The next call differs only in passing no OVERLAPPED.
    EXPECT_FALSE(plat::LockFileEx(a(), kNow, 1, 1, 0, &at));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(plat::LockFileEx(a(), kNow, 0, 1, 0, nullptr));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(plat::UnlockFileEx(a(), 1, 1, 0, &at));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(plat::UnlockFileEx(a(), 0, 1, 0, nullptr));
    EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

// Four kinds of handle that cannot carry locks: null, INVALID_HANDLE_VALUE, a handle already
// closed, and a directory. Each of the four calls must refuse every one of them with
// ERROR_INVALID_HANDLE.
TEST_F(FsLockTest, BadHandles) {
    HANDLE closed = Open(plat::GENERIC_READ);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(plat::CloseHandle(closed));
    HANDLE directory = plat::OpenDirectory(u".");
    ASSERT_NE(directory, INVALID_HANDLE_VALUE);
    for (HANDLE h : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, closed, directory}) {
        EXPECT_FALSE(Lock(h, 0, 1));
        EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
        EXPECT_FALSE(Unlock(h, 0, 1));
        EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
        EXPECT_FALSE(LockEx(h, kNow, 0, 0));  // the handle is looked at first
        EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
        EXPECT_FALSE(UnlockEx(h, 0, 1));
        EXPECT_EQ(GetLastError(), plat::ERROR_INVALID_HANDLE);
    }
    // The directory handle is not in handles_, so TearDown would not close it.
    plat::CloseHandle(directory);
}

TEST_F(FsLockTest, WaitingEndsWhenTheHolderUnlocks) {
    ASSERT_TRUE(Lock(a(), 0, 10));
    // The non-waiting attempt first confirms that a's exclusive 0-9 conflicts with byte 5.
    EXPECT_FALSE(LockEx(b(), kExclusiveNow, 5, 1));
    EXPECT_EQ(GetLastError(), plat::ERROR_LOCK_VIOLATION);

    // b waits for a's range; a's unlock lets it in.
    std::atomic<bool> done{false};
    // Without FAIL_IMMEDIATELY this call blocks until a unlocks. done becomes true only after it
    // returns.
    std::thread waiter([&] {
        EXPECT_TRUE(LockEx(b(), plat::LOCKFILE_EXCLUSIVE_LOCK, 5, 1));
        done = true;
    });
    // The unlock must come only after b is blocked in the kernel. Unlocking earlier would let the
    // waiter succeed at once and leave the wake-up untested.
    EXPECT_TRUE(SomeoneWaitsOn(Host("client/locked.bin")));
    // The waiter has not returned while a still holds the range.
    EXPECT_FALSE(done.load());
    ASSERT_TRUE(Unlock(a(), 0, 10));
    waiter.join();
    EXPECT_TRUE(done.load());
    // After the join, b holds byte 5 exclusively, so a's lock there now conflicts.
    EXPECT_FALSE(Lock(a(), 5, 1));
    EXPECT_EQ(GetLastError(), plat::ERROR_LOCK_VIOLATION);

    // A wait for the handle's own lock ends when another thread of it unlocks.
    ASSERT_TRUE(LockEx(a(), kNow, 20, 10));
    std::atomic<bool> own_done{false};
    std::thread own_waiter([&] {
        EXPECT_TRUE(LockEx(a(), plat::LOCKFILE_EXCLUSIVE_LOCK, 25, 1));
        own_done = true;
    });
    // No SomeoneWaitsOn here: the check only sees that the thread has not returned at this moment.
    EXPECT_FALSE(own_done.load());
    ASSERT_TRUE(Unlock(a(), 20, 10));
    own_waiter.join();
    EXPECT_TRUE(own_done.load());
    // a now holds byte 25 exclusively, so b cannot lock it.
    EXPECT_FALSE(Lock(b(), 25, 1));
    EXPECT_EQ(GetLastError(), plat::ERROR_LOCK_VIOLATION);
}

TEST_F(FsLockTest, ClosingAHandleDropsItsLocks) {
    ASSERT_TRUE(Lock(a(), 0, 10));
    ASSERT_TRUE(LockEx(a(), kNow, 50, 1));
    // b meets a's exclusive 0-9 before the close.
    EXPECT_FALSE(Lock(b(), 3, 1));
    // Closing a drops both of its locks, the exclusive 0-9 and the shared 50, so b can take both
    // ranges afterwards.
    CloseA();
    EXPECT_TRUE(Lock(b(), 0, 10));
    EXPECT_TRUE(Lock(b(), 50, 1));

    // A handle that may only read still takes an exclusive lock, one that may only write a
    // shared one; both go with the handle.
    HANDLE reader = Open(plat::GENERIC_READ);
    HANDLE writer = Open(plat::GENERIC_WRITE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Lock(reader, 100, 1));
    EXPECT_TRUE(LockEx(writer, kNow, 200, 1));
    // The writer's shared lock at 100 meets the reader's exclusive one there. The reader's
    // exclusive lock at 200 meets the writer's shared one.
    EXPECT_TRUE(LockEx(writer, kNow, 100, 1) == false &&
                GetLastError() == plat::ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(Lock(reader, 200, 1) == false && GetLastError() == plat::ERROR_LOCK_VIOLATION);
    // The reader can unlock its own range and lock it again.
    EXPECT_TRUE(Unlock(reader, 100, 1));
    EXPECT_TRUE(Lock(reader, 100, 1));
    // Each close frees only that handle's range, which b then takes.
    ASSERT_TRUE(plat::CloseHandle(reader));
    EXPECT_TRUE(Lock(b(), 100, 1));
    ASSERT_TRUE(plat::CloseHandle(writer));
    EXPECT_TRUE(Lock(b(), 200, 1));
}

TEST_F(FsLockTest, AnotherProcessMeetsTheLocks) {
    ASSERT_TRUE(Lock(a(), 0, 10));
    ASSERT_TRUE(LockEx(b(), kNow, 20, 10));
    // The lambda returns a different code, 1 to 6, for each check that fails. The result, compared
    // with 0, therefore shows which check broke.
    EXPECT_EQ(RunInChild([] {
                  HANDLE h = Open(plat::GENERIC_READ | plat::GENERIC_WRITE);
                  if (h == INVALID_HANDLE_VALUE) return 1;
                  // Byte 9 lies in a's exclusive 0-9, so the child is refused both an exclusive
                  // and a shared lock there.
                  if (Lock(h, 9, 1) || GetLastError() != plat::ERROR_LOCK_VIOLATION) return 2;
                  if (LockEx(h, kNow, 9, 1) || GetLastError() != plat::ERROR_LOCK_VIOLATION)
                      return 3;
                  // A shared lock at 25 sits alongside b's shared 20-29. An exclusive lock at 29
                  // must fail against it.
                  if (!LockEx(h, kNow, 25, 1)) return 4;  // shared with b's
                  if (Lock(h, 29, 1)) return 5;
                  // Bytes 10-19 lie between a's 0-9 and b's 20-29, so an exclusive lock there
                  // succeeds.
                  if (!Lock(h, 10, 10)) return 6;  // between them
                  return 0;
              }),
              0);
    // The child's locks ended with it.
    EXPECT_TRUE(Lock(b(), 10, 10));
}

}  // namespace
}  // namespace fs_test
