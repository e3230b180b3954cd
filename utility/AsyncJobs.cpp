// Fire-and-forget jobs: the starting thread never waits; process exit waits for running ones.
#include "utility/AsyncJobs.h"

#include <future>
#include <list>
#include <mutex>

namespace {

struct JobList {
    std::mutex lock;
    std::list<std::future<void>> futures;

    void add(std::future<void> future) {
        std::lock_guard<std::mutex> guard(lock);
        // Finished jobs are dropped as new ones come, so the list stays short.
        futures.remove_if([](std::future<void>& f) {
            return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        futures.push_back(std::move(future));
    }
    void waitAll() {
        std::list<std::future<void>> taken;
        {
            std::lock_guard<std::mutex> guard(lock);
            taken.swap(futures);
        }
        for (auto& f : taken) f.wait();
    }
    ~JobList() { waitAll(); }
};

JobList& listOf(JobKind kind) {
    static JobList probes, uploads, connections;
    switch (kind) {
        case JobKind::MachineProbe: return probes;
        case JobKind::LogUpload: return uploads;
        case JobKind::ConnectionTest: break;
    }
    return connections;
}

}  // namespace

void startDetachedJob(JobKind kind, std::function<void()> job) {
    listOf(kind).add(std::async(std::launch::async, std::move(job)));
}

void waitForDetachedJobs() {
    for (JobKind kind : {JobKind::MachineProbe, JobKind::LogUpload, JobKind::ConnectionTest}) listOf(kind).waitAll();
}
