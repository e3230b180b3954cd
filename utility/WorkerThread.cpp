// One thread that runs one task, with a stop request, a wake event and a bounded stop.
#include "utility/WorkerThread.h"

#include "utility/log.h"

#include <process.h>

namespace {
std::atomic<unsigned long> g_forcedTerminations{0};
}  // namespace

unsigned long WorkerThread::forcedTerminations() { return g_forcedTerminations.load(); }

// The request must come before the wait, since stop alone does not ask the task to end.
WorkerThread::~WorkerThread() {
    if (m_thread) requestStop();
    stop(5000);
}

unsigned __stdcall WorkerThread::threadMain(void* self) {
    static_cast<WorkerThread*>(self)->m_task->run();
    return 0;
}

bool WorkerThread::start(Runable* task) {
    // A thread that has finished still counts here: its handle stays until stop is called, so a
    // worker can be started again only after stop.
    if (m_thread || task == nullptr) return false;
    m_stopRequested = false;
    // The wake event resets itself, so one SetEvent releases one wait.
    m_wake.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // The task must be in place before the thread is created, because threadMain reads it at once.
    m_task = task;
    uintptr_t handle = _beginthreadex(nullptr, 0, &WorkerThread::threadMain, this, 0, nullptr);
    if (handle == 0) {
        m_task = nullptr;
        m_wake.reset();
        return false;
    }
    m_thread.reset(reinterpret_cast<HANDLE>(handle));
    return true;
}

bool WorkerThread::start(TaskPtr task) {
    return handOver(task, [this](Runable* raw) { return start(raw); });
}

// Sets the flag before the event, so a task woken by the event already sees the request.
void WorkerThread::requestStop() {
    m_stopRequested = true;
    if (m_wake) ::SetEvent(m_wake.get());
}

void WorkerThread::stop(DWORD timeoutMs) {
    if (m_thread) {
        if (::WaitForSingleObject(m_thread.get(), timeoutMs) != WAIT_OBJECT_0) {
            // A task that ignores its stop request is abandoned: whatever it holds is lost.
            ++g_forcedTerminations;
            writeLog("WorkerThread::stop", __LINE__, L"thread terminated after %lu ms", timeoutMs);
            ::TerminateThread(m_thread.get(), static_cast<DWORD>(-1));
            ::WaitForSingleObject(m_thread.get(), 1000);
        }
        m_thread.reset();
    }
    // The task is released only after the wait above, because the thread runs inside it.
    if (m_task != nullptr) {
        m_task->release();
        m_task = nullptr;
    }
    m_wake.reset();
    m_stopRequested = false;
}

bool WorkerThread::waitForEnd(DWORD timeoutMs) const {
    return !m_thread || ::WaitForSingleObject(m_thread.get(), timeoutMs) == WAIT_OBJECT_0;
}

bool WorkerThread::isRunning() const {
    // A zero timeout only polls: a finished thread signals its handle and gives false, even though
    // the handle is still held.
    return m_thread && ::WaitForSingleObject(m_thread.get(), 0) == WAIT_TIMEOUT;
}
