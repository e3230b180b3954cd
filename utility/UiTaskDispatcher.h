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

    // Any thread. A task is taken when the call succeeds and stays with the caller when it fails
    // (no window, a full queue); the TaskPtr forms release a refused task themselves.
    bool post(const void* owner, Runable* task);
    bool postGlobal(Runable* task);
    bool post(const void* owner, TaskPtr task);
    bool postGlobal(TaskPtr task);
    // Exactly the owner's tasks posted before this call are released without being run; tasks it
    // posts afterwards run as usual.
    void cancel(const void* owner);
    // The dispatcher's thread. Returns the timer id, or 0 (the task then stays with the caller).
    UINT_PTR setTimer(UINT intervalMs, Runable* task);
    bool killTimer(UINT_PTR id);
    HWND window() const { return m_window; }

private:
    // An owner's generation grows with every cancel; a posted task runs only when its owner is still
    // at the generation it was posted in. Owners are kept while they have tasks in the queue.
    struct Owner {
        unsigned long long generation = 0;
        size_t queued = 0;
    };
    struct Posted {
        const void* owner;
        unsigned long long generation;
    };

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void runPosted(Runable* task);
    // Under the lock: forgets a task that left the queue; returns whether it is still to run.
    bool forgetPosted(std::map<Runable*, Posted>::iterator posted);

    CRITICAL_SECTION m_lock;
    HWND m_window = nullptr;
    std::map<const void*, Owner> m_owners;
    // Every task in the queue: a message whose task is not here is not ours and is ignored, and
    // tasks whose messages were lost with the window are released at destruction.
    std::map<Runable*, Posted> m_posted;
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

    // False for an interval of 0, a missing task or dispatcher, or a timer that cannot be set: the
    // task then stays with the caller (the TaskPtr form releases it).
    bool start(UINT intervalMs, Runable* task, UiTaskDispatcher* dispatcher = nullptr);
    bool start(UINT intervalMs, TaskPtr task, UiTaskDispatcher* dispatcher = nullptr);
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
