// One thread that runs one task, with a stop request, a wake event and a bounded stop.
#pragma once

#include <windows.h>

#include <atomic>

#include "utility/Runable.h"
#include "utility/handle.h"

class WorkerThread {
public:
    WorkerThread() = default;
    // A thread still running at destruction is asked to stop and given five seconds.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False when a thread already exists or cannot be created; the task then stays with the caller
    // (the TaskPtr form releases it). On success the worker owns it until the next stop.
    bool start(Runable* task);
    bool start(TaskPtr task);
    void requestStop();
    bool isStopRequested() const { return m_stopRequested.load(); }
    HANDLE wakeEvent() const { return m_wake.get(); }
    // Waits up to timeoutMs (INFINITE without limit), terminates a thread that did not end,
    // then releases the task. Does not ask the task to stop.
    void stop(DWORD timeoutMs);
    bool isRunning() const;
    // True when no thread runs or it ended within timeoutMs.
    bool waitForEnd(DWORD timeoutMs) const;
    // Threads this process has had to terminate in stop: a clean shutdown leaves it unchanged.
    static unsigned long forcedTerminations();

private:
    static unsigned __stdcall threadMain(void* self);

    Runable* m_task = nullptr;
    utility::UniqueHandle m_thread;
    utility::UniqueHandle m_wake;
    std::atomic<bool> m_stopRequested{false};
};
