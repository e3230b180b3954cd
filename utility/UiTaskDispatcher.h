// Runs tasks posted from any thread on the user-interface thread, drops those of cancelled
// owners, and drives repeating timers, through one hidden window.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <utility>

#include "utility/Runable.h"

constexpr UINT kMsgRunTask = 8888;

class UiTaskDispatcher {
public:
    // Creates the process-wide dispatcher on the calling thread, which becomes the one its
    // tasks run on. Later calls return the existing one.
    static UiTaskDispatcher* create();
    static UiTaskDispatcher* instance();

    // A dispatcher of its own for the calling thread (the process-wide one is never destroyed).
    UiTaskDispatcher();
    ~UiTaskDispatcher();
    UiTaskDispatcher(const UiTaskDispatcher&) = delete;
    UiTaskDispatcher& operator=(const UiTaskDispatcher&) = delete;

    // Any thread. The task is owned by the dispatcher from here on, run or not.
    bool post(const void* owner, Runable* task);
    bool postGlobal(Runable* task);
    // Tasks of the owner already posted are released without being run.
    void cancel(const void* owner);
    // Returns the timer id, or 0 (the task then stays with the caller).
    UINT_PTR setTimer(UINT intervalMs, Runable* task);
    bool killTimer(UINT_PTR id);
    HWND window() const { return m_window; }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void runPosted(const void* owner, Runable* task);

    CRITICAL_SECTION m_lock;
    HWND m_window = nullptr;
    std::map<const void*, long> m_ownerCounts;
    std::map<UINT_PTR, Runable*> m_timers;
    UINT_PTR m_lastTimerId = 0;
    // A timer task may stop its own timer; it is then released only after its run returns.
    Runable* m_runningTimerTask = nullptr;
    bool m_releaseRunningTimerTask = false;
};

// A timer on the process-wide dispatcher; stops itself when destroyed.
class UiTimer {
public:
    UiTimer() = default;
    ~UiTimer() { stop(); }
    UiTimer(const UiTimer&) = delete;
    UiTimer& operator=(const UiTimer&) = delete;

    bool start(UINT intervalMs, Runable* task, UiTaskDispatcher* dispatcher = nullptr);
    void stop();
    bool running() const { return m_id != 0; }

private:
    UiTaskDispatcher* m_dispatcher = nullptr;
    UINT_PTR m_id = 0;
};

// Runs f on the user-interface thread under the owner's key; false (and f dropped) when it cannot be queued.
template <typename F>
bool postUiTask(const void* owner, F f) {
    UiTaskDispatcher* dispatcher = UiTaskDispatcher::instance();
    if (dispatcher == nullptr) return false;
    std::unique_ptr<Runable> task(new FunctionRunable<F>(std::move(f)));
    if (!dispatcher->post(owner, task.get())) return false;
    task.release();
    return true;
}
