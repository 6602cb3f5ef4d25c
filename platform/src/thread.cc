// Threads with handles.
#include "plat/thread.h"

#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "plat/ids.h"
#include "plat/process.h"
#include "thread_internal.h"
#include "wait_internal.h"

namespace plat {

namespace {

// Shared through shared_ptr by the handle object, CreateThread and the new thread, so it lives
// until the last of them lets go. mutex and changed guard only started and held, the handshake
// between CreateThread, ThreadMain and Resume.
struct ThreadState {
    std::atomic<std::uint32_t> ended{0};  // futex word: 1 once the thread is gone
    // Written by the thread after its start routine returns, and read by ExitCode only once ended
    // is 1.
    std::uint32_t exit_code = STILL_ACTIVE;
    std::uint32_t tid = 0;

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;  // tid is known
    bool held = false;     // CREATE_SUSPENDED and not resumed yet

    LPTHREAD_START_ROUTINE start = nullptr;
    void* parameter = nullptr;
};

// Lives in the thread's storage from its first moment, so it is destroyed after every
// thread_local made later (the message queue among them): the handle is signalled last.
struct EndMarker {
    std::shared_ptr<ThreadState> state;
    ~EndMarker() {
        if (!state) return;
        state->ended.store(1);
        detail::FutexWake(&state->ended, INT32_MAX, false);
    }
};

// On threads not started by CreateThread, state stays null, so the destructor does nothing there.
thread_local EndMarker t_end_marker;

void* ThreadMain(void* arg) {
    // CreateThread passes a heap box holding its own reference. Moving that reference into the
    // marker and deleting the box leaves the marker as this thread's owner of it.
    auto* owned = static_cast<std::shared_ptr<ThreadState>*>(arg);
    t_end_marker.state = std::move(*owned);
    delete owned;
    ThreadState* state = t_end_marker.state.get();
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        // Publishing tid and started releases CreateThread's wait. The thread then stays here
        // while held is true, which for a suspended thread lasts until Resume.
        state->tid = GetCurrentThreadId();
        state->started = true;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return !state->held; });
    }
    // ended is not set here but when the thread's thread-local storage is destroyed, so a waiter
    // never sees the handle signalled before exit_code is stored.
    state->exit_code = state->start(state->parameter);
    return nullptr;
}

class ThreadObject : public detail::ThreadHandleObject {
public:
    explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}

    // The handle is signalled once ended is 1. Blocking is a futex wait on ended while it is still
    // 0, and real_time false lets a substitute clock drive finite time-outs.
    std::uint32_t Wait(std::uint32_t timeout_ms) override {
        return detail::RunWait(
            timeout_ms, false,
            [&]() -> std::optional<std::uint32_t> {
                if (state_->ended.load() == 1) return WAIT_OBJECT_0;
                return std::nullopt;
            },
            [&](std::int64_t ms) { detail::FutexWait(&state_->ended, 0, false, ms); });
    }

    bool ExitCode(std::uint32_t* code) override {
        *code = state_->ended.load() == 1 ? state_->exit_code : STILL_ACTIVE;
        return true;
    }

    std::uint32_t ThreadId() const override { return state_->tid; }

    // Returns the previous suspend count, 1 or 0. A second Resume, or one on a thread created
    // without CREATE_SUSPENDED, returns 0 and changes nothing.
    std::uint32_t Resume() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::uint32_t previous = state_->held ? 1 : 0;
        state_->held = false;
        state_->changed.notify_all();
        return previous;
    }

private:
    std::shared_ptr<ThreadState> state_;
};

}  // namespace

HANDLE CreateThread(const SECURITY_ATTRIBUTES*, std::size_t stack_size,
                    LPTHREAD_START_ROUTINE start, void* parameter, std::uint32_t flags,
                    std::uint32_t* thread_id) {
    // The security attributes are ignored, and CREATE_SUSPENDED is the only flag accepted.
    if (!start || (flags & ~CREATE_SUSPENDED) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    state->start = start;
    state->parameter = parameter;
    state->held = (flags & CREATE_SUSPENDED) != 0;
    auto obj = std::make_shared<ThreadObject>(state);
    HANDLE handle = InsertHandle(obj);
    if (!handle) return nullptr;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The thread is detached, so nothing joins it; its end is seen only through ended.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_size != 0) {
        // A nonzero stack size below the minimum is raised to PTHREAD_STACK_MIN, while 0 keeps the
        // default size.
        const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attr, stack_size < minimum ? minimum : stack_size);
    }
    auto* arg = new std::shared_ptr<ThreadState>(state);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &ThreadMain, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        PreserveLastError keep;
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        // Waiting for started makes the thread id known before returning. This holds for a
        // suspended thread too, because it sets started before it waits on held.
        state->changed.wait(lock, [&] { return state->started; });
    }
    if (thread_id) *thread_id = state->tid;
    return handle;
}

std::uint32_t ResumeThread(HANDLE thread) {
    auto obj = ReferenceHandleAs<ThreadObject>(thread);
    // 0xFFFFFFFF reports a handle that is not a thread object of this kind.
    if (!obj) return 0xFFFFFFFFu;
    return obj->Resume();
}

bool GetExitCodeThread(HANDLE thread, std::uint32_t* exit_code) {
    // Any ThreadHandleObject answers, not only those made by CreateThread.
    auto obj = ReferenceHandleAs<detail::ThreadHandleObject>(thread);
    if (!obj) return false;
    std::uint32_t code = 0;
    if (!obj->ExitCode(&code)) return false;
    if (exit_code) *exit_code = code;
    return true;
}

std::uint32_t GetThreadId(HANDLE thread) {
    auto obj = ReferenceHandleAs<detail::ThreadHandleObject>(thread);
    return obj ? obj->ThreadId() : 0;
}

}  // namespace plat
