// Fire-and-forget jobs: the starting thread never waits; process exit waits for running ones, for a while.
#include "utility/AsyncJobs.h"

#include <process.h>

#include <memory>
#include <mutex>
#include <vector>

#include "utility/handle.h"
#include "utility/log.h"

namespace {

struct JobList {
    std::mutex lock;
    std::vector<utility::UniqueHandle> threads;

    void add(utility::UniqueHandle thread) {
        std::lock_guard<std::mutex> guard(lock);
        // Finished jobs are dropped as new ones come, so the list stays short.
        std::vector<utility::UniqueHandle> running;
        for (auto& t : threads) {
            if (::WaitForSingleObject(t.get(), 0) == WAIT_TIMEOUT) running.push_back(std::move(t));
        }
        running.push_back(std::move(thread));
        threads.swap(running);
    }
    // Waits until the deadline (GetTickCount), or without end for INFINITE; returns how many still run.
    size_t waitUntil(DWORD deadline, bool endless) {
        std::vector<utility::UniqueHandle> taken;
        {
            std::lock_guard<std::mutex> guard(lock);
            taken.swap(threads);
        }
        std::vector<utility::UniqueHandle> left;
        for (auto& t : taken) {
            const DWORD now = ::GetTickCount();
            const DWORD wait = endless ? INFINITE : (static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0);
            if (::WaitForSingleObject(t.get(), wait) == WAIT_TIMEOUT) left.push_back(std::move(t));
        }
        const size_t running = left.size();
        std::lock_guard<std::mutex> guard(lock);
        for (auto& t : left) threads.push_back(std::move(t));
        return running;
    }
};

// Never destroyed: a job still running at exit must find its list, and nothing waits for it then.
JobList& listOf(size_t kind) {
    static JobList* lists = new JobList[kJobKindCount];
    return lists[kind < kJobKindCount ? kind : kJobKindCount - 1];
}

unsigned __stdcall jobMain(void* raw) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(raw));
    (*job)();
    return 0;
}

}  // namespace

void startDetachedJob(JobKind kind, std::function<void()> job) {
    auto* owned = new std::function<void()>(std::move(job));
    const uintptr_t thread = _beginthreadex(nullptr, 0, &jobMain, owned, 0, nullptr);
    if (thread == 0) {
        jobMain(owned);
        return;
    }
    listOf(static_cast<size_t>(kind)).add(utility::UniqueHandle(reinterpret_cast<HANDLE>(thread)));
}

bool waitForDetachedJobs(DWORD timeoutMs) {
    const bool endless = timeoutMs == INFINITE;
    const DWORD deadline = ::GetTickCount() + (endless ? 0 : timeoutMs);
    size_t running = 0;
    for (size_t kind = 0; kind < kJobKindCount; ++kind) running += listOf(kind).waitUntil(deadline, endless);
    if (running != 0) {
        writeLog("waitForDetachedJobs", __LINE__, L"background jobs still running: %d", static_cast<int>(running));
    }
    return running == 0;
}
