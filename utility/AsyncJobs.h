// Fire-and-forget jobs: the starting thread never waits; process exit waits for running ones.
#pragma once

#include <functional>

enum class JobKind { MachineProbe, LogUpload, ConnectionTest };

// Starts the job on a thread of its own and keeps its future in the list of its kind.
void startDetachedJob(JobKind kind, std::function<void()> job);
// Waits for every job started so far (the lists do the same when they are destroyed at exit).
void waitForDetachedJobs();
