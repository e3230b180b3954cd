// Fire-and-forget jobs: the starting thread never waits; process exit waits for running ones, for a while.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>

// Each kind keeps a list of its own; the exit waits for all of them. A new kind goes in before Count, and
// nothing else needs to change.
enum class JobKind {
    MachineProbe,
    LogUpload,
    ConnectionTest,
    Count
};
constexpr size_t kJobKindCount = static_cast<size_t>(JobKind::Count);

// Starts the job on a thread of its own and keeps the thread in the list of its kind. A thread that
// cannot be made runs the job on the calling thread.
void startDetachedJob(JobKind kind, std::function<void()> job);
// Waits up to timeoutMs (INFINITE without limit) for every job started so far; true when all have ended.
// Jobs still running stay in their lists, and nothing waits for them at process exit.
bool waitForDetachedJobs(DWORD timeoutMs = INFINITE);
// What the exit gives the jobs, after the model and the reporter have stopped: with those it stays
// within five seconds. A job that answers the model's stop (the log upload) ends well within it.
constexpr DWORD kDetachedJobsExitWaitMs = 1000;
