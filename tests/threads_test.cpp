// Worker threads, the user-interface task dispatcher, its timers and fire-and-forget jobs.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/import_patch.h"
#include "support/test_support.h"
#include "utility/AsyncJobs.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/WorkerThread.h"

namespace {

// Counts live tasks, so that a task lost or released twice shows.
std::atomic<int> g_liveTasks{0};

// The constructor and destructor keep g_liveTasks in step with the objects that exist. The counter
// is atomic because a task can be made on one thread and destroyed on another.
class CountedTask : public Runable {
public:
    explicit CountedTask(std::function<void()> body = {}) : m_body(std::move(body)) { ++g_liveTasks; }
    ~CountedTask() override { --g_liveTasks; }
    void run() override {
        // Calling an empty std::function throws, so a task made without a body does nothing here.
        if (m_body) m_body();
    }

private:
    std::function<void()> m_body;
};

class ThreadsTest : public ::testing::Test {
protected:
    // Starting from zero keeps a leak in one test from failing the next. TearDown runs after the
    // test body's locals are destroyed, so tasks that a dispatcher or worker releases in its
    // destructor are already off the count.
    void SetUp() override { g_liveTasks = 0; }
    void TearDown() override { EXPECT_EQ(g_liveTasks.load(), 0) << "a task was leaked"; }
};

TEST_F(ThreadsTest, WorkerRunsItsTaskAndRefusesASecondStart) {
    WorkerThread worker;
    std::atomic<bool> ran{false};
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The task holds the thread until the event is set, which ensures the second start meets a
    // busy worker. The 5-second limit keeps a broken test from hanging.
    ASSERT_TRUE(worker.start(new CountedTask([&] {
        ::WaitForSingleObject(release, 5000);
        ran = true;
    })));
    CountedTask* second = new CountedTask();
    EXPECT_FALSE(worker.start(second)) << "one thread at a time";
    // A refused start leaves the task with the caller, who has to release it.
    second->release();
    EXPECT_TRUE(worker.isRunning());
    ::SetEvent(release);
    worker.stop(INFINITE);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(worker.isRunning());
    ::CloseHandle(release);
    worker.stop(1000);  // stopping an idle worker is harmless
}

TEST_F(ThreadsTest, StopRequestWakesATaskThatWaitsOnTheWakeEvent) {
    WorkerThread worker;
    std::atomic<bool> sawStop{false};
    // The wait of 60 seconds is far longer than the 2 seconds allowed below, so the test passes
    // only if the stop request really signals the wake event. The loop checks the flag again after
    // each wake-up.
    ASSERT_TRUE(worker.start(new CountedTask([&] {
        while (!worker.isStopRequested()) ::WaitForSingleObject(worker.wakeEvent(), 60000);
        sawStop = true;
    })));
    ::Sleep(50);
    // The short sleep before this gives the task time to enter its wait. Subtracting the unsigned
    // tick counts stays correct even when the counter wraps around.
    DWORD begin = ::GetTickCount();
    worker.requestStop();
    worker.stop(5000);
    EXPECT_TRUE(sawStop);
    EXPECT_LT(::GetTickCount() - begin, 2000u);
    EXPECT_FALSE(worker.isStopRequested()) << "stop clears the request for the next start";
}

TEST_F(ThreadsTest, BoundedStopEndsATaskThatNeverReturns) {
    int threadsBefore = qxtest::threadCount();
    WorkerThread worker;
    ASSERT_TRUE(worker.start(new CountedTask([] {
        for (;;) ::Sleep(10);
    })));
    DWORD begin = ::GetTickCount();
    worker.stop(1000);
    DWORD took = ::GetTickCount() - begin;
    // The lower bound shows that stop gave the task its full second first; the 100 ms of slack
    // allow for the coarse steps of GetTickCount.
    EXPECT_GE(took, 900u);
    EXPECT_LT(took, 3000u);
    EXPECT_EQ(qxtest::threadCount(), threadsBefore) << "the terminated thread is gone";
    // The worker can run a new task afterwards.
    std::atomic<bool> ran{false};
    // TearDown also checks the task of the ended thread: its run never returned, so the worker has
    // to release it by another way.
    ASSERT_TRUE(worker.start(new CountedTask([&] { ran = true; })));
    worker.stop(INFINITE);
    EXPECT_TRUE(ran);
}

TEST_F(ThreadsTest, CancelledOwnersTasksAreReleasedWithoutRunning) {
    UiTaskDispatcher dispatcher;
    // The addresses of these two variables serve as owner keys; their values play no part.
    int owner = 0, other = 0;
    std::vector<int> ran;
    ASSERT_TRUE(dispatcher.post(&owner, new CountedTask([&] { ran.push_back(1); })));
    ASSERT_TRUE(dispatcher.post(&other, new CountedTask([&] { ran.push_back(2); })));
    dispatcher.cancel(&owner);
    // Waits for the live count rather than for ran, because a cancelled task leaves no other trace
    // when it is released.
    ASSERT_TRUE(qxtest::pumpUntil([&] { return g_liveTasks == 0; }));
    EXPECT_EQ(ran, std::vector<int>{2});

    // After a cancel, a new post runs: the cancel reaches only what was posted before it.
    ASSERT_TRUE(dispatcher.post(&owner, new CountedTask([&] { ran.push_back(3); })));
    ASSERT_TRUE(qxtest::pumpUntil([&] { return g_liveTasks == 0; }));
    EXPECT_EQ(ran, (std::vector<int>{2, 3}));
    dispatcher.cancel(&other);  // an owner with nothing queued
    dispatcher.cancel(&ran);    // an owner never seen
}

TEST_F(ThreadsTest, PostedTasksRunInOrderOnTheDispatcherThread) {
    UiTaskDispatcher dispatcher;
    const DWORD uiThread = ::GetCurrentThreadId();
    std::vector<int> order;
    std::atomic<int> wrongThread{0};
    WorkerThread poster;
    int owner = 0;
    ASSERT_TRUE(poster.start(new CountedTask([&] {
        for (int i = 0; i < 200; ++i) {
            // i is captured by value, since the loop has moved on or ended by the time the task
            // runs.
            dispatcher.post(&owner, TaskPtr(new CountedTask([&, i] {
                if (::GetCurrentThreadId() != uiThread) ++wrongThread;
                order.push_back(i);
            })));
        }
    })));
    // This thread is the dispatcher's thread, so the posted tasks run only while it pumps
    // messages. That also lets order do without a lock: it is filled and read on this thread.
    ASSERT_TRUE(qxtest::pumpUntil([&] { return order.size() == 200; }));
    poster.stop(INFINITE);
    EXPECT_EQ(wrongThread.load(), 0);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
}

TEST_F(ThreadsTest, TimersTickUntilStoppedEvenFromTheirOwnTask) {
    UiTaskDispatcher dispatcher;
    int ticks = 0;
    UiTimer timer;
    EXPECT_FALSE(timer.start(0, nullptr, &dispatcher));
    ASSERT_TRUE(timer.start(20, new CountedTask([&] {
        if (++ticks == 3) timer.stop();  // the task ends its own timer
    }), &dispatcher));
    ASSERT_TRUE(qxtest::pumpUntil([&] { return !timer.running(); }));
    // A condition that stays false makes the pump run for its full 150 ms, time for seven more 20
    // ms ticks if the timer were still alive.
    qxtest::pumpUntil([] { return false; }, 150);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(dispatcher.killTimer(12345));

    UINT_PTR a = dispatcher.setTimer(1000, new CountedTask());
    UINT_PTR b = dispatcher.setTimer(1000, new CountedTask());
    EXPECT_EQ(b, a + 1) << "ids count up";
    EXPECT_TRUE(dispatcher.killTimer(a));
    EXPECT_FALSE(dispatcher.killTimer(a));
    // b is released by the dispatcher's destruction
}

// Steps of posts and cancels, one word each: "a1" posts task 1 under owner a, "-a" cancels owner a.
// Returns the tasks that ran, in order, once the queue is empty.
std::string runPostsAndCancels(const std::string& steps) {
    UiTaskDispatcher dispatcher;
    // Two elements give two distinct addresses to use as owners; 'a' maps to index 0 and 'b' to
    // index 1.
    const char owners[2] = {'a', 'b'};
    std::string ran;
    size_t at = 0;
    while (at < steps.size()) {
        size_t end = steps.find(' ', at);
        if (end == std::string::npos) end = steps.size();
        const std::string step = steps.substr(at, end - at);
        // Moves past the space. After the last word end equals the length, so at goes beyond it
        // and the loop ends.
        at = end + 1;
        if (step[0] == '-') {
            dispatcher.cancel(&owners[step[1] - 'a']);
        } else {
            const char id = step[1];
            // id is copied because step is gone before the task runs; ran is shared by reference
            // and collects the digits in the order of running.
            dispatcher.post(&owners[step[0] - 'a'], TaskPtr(new CountedTask([&ran, id] { ran += id; })));
        }
    }
    qxtest::pumpUntil([] { return g_liveTasks == 0; });
    return ran;
}

TEST_F(ThreadsTest, CancelDropsExactlyTheTasksPostedBeforeIt) {
    struct Case {
        const char* steps;
        const char* ran;
    };
    // In "a1 b2 -a a3 b4" the cancel removes task 1 alone: 2 belongs to the other owner and 3 was
    // posted later, so "234" remains. In "a1 a2 -a -a a3 a4" the second cancel finds nothing to
    // drop and must not count against the later posts.
    const Case cases[] = {
        {"a1 -a", ""},
        {"-a a1", "1"},
        {"a1 -a a2", "2"},  // the cancelled task must not run in place of the new one
        {"a1 -a a2 -a a3", "3"},
        {"a1 a2 -a -a a3 a4", "34"},
        {"a1 b2 -a a3 b4", "234"},
        {"a1 -b a2 -b", "12"},
    };
    for (const Case& c : cases) EXPECT_EQ(runPostsAndCancels(c.steps), c.ran) << c.steps;
}

TEST_F(ThreadsTest, ATaskMessageTheDispatcherDidNotPostIsIgnored) {
    UiTaskDispatcher dispatcher;
    bool ran = false;
    auto* stranger = new CountedTask([&] { ran = true; });
    // Uses the dispatcher's own message number with a pointer it has no record of; running or
    // releasing that pointer would be wrong, as the test still owns the task.
    ASSERT_TRUE(::PostMessageW(dispatcher.window(), kMsgRunTask, 0, reinterpret_cast<LPARAM>(stranger)));
    qxtest::pumpUntil([] { return false; }, 100);
    EXPECT_FALSE(ran);
    // A fatal check, because the release that follows would otherwise touch a task already
    // destroyed.
    ASSERT_EQ(g_liveTasks.load(), 1) << "the dispatcher released a task it never took";
    stranger->release();
}

TEST_F(ThreadsTest, TasksLostWithTheWindowAreReleasedOnce) {
    bool ran = false;
    {
        // The inner scope makes the dispatcher's destructor run before the checks, while ran,
        // which the tasks refer to, still exists.
        UiTaskDispatcher dispatcher;
        int owner = 0;
        ASSERT_TRUE(dispatcher.post(&owner, new CountedTask([&] { ran = true; })));
        ASSERT_TRUE(dispatcher.postGlobal(new CountedTask([&] { ran = true; })));
        // The queued messages go with the window.
        ::DestroyWindow(dispatcher.window());
        qxtest::pumpUntil([] { return false; }, 50);
    }
    EXPECT_FALSE(ran);
    // TearDown counts what is left.
}

// Stands in for the run-time library when the system has no room for another thread.
uintptr_t __cdecl refuseThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
    // Zero with errno set is how _beginthreadex reports failure.
    errno = EAGAIN;
    return 0;
}

// Every way a hand-over can fail leaves the task with its caller, so no caller has to know which
// failure it was; the TaskPtr forms then release it, once.
TEST_F(ThreadsTest, AFailedHandOverLeavesTheTaskWithTheCaller) {
    UiTaskDispatcher gone;
    ::DestroyWindow(gone.window());
    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WorkerThread busy;
    // This waiting task stays alive throughout the table, so the live count never starts from zero
    // there: 1 is the base and 2 means the refused task still exists.
    ASSERT_TRUE(busy.start(new CountedTask([gate] { ::WaitForSingleObject(gate, 10000); })));
    WorkerThread idle;
    UiTimer timer;
    int owner = 0;
    bool patched = true;
    auto withoutThreads = [&](const std::function<bool()>& call) {
        // The patch is a local object, so the replacement lasts for this one call and the other
        // cases can still make threads.
        qxtest::ImportPatch patch("msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&refuseThread));
        patched = patch.applied();
        return call();
    };
    // Each failure is tried twice: raw passes a bare pointer that the caller must still own
    // afterwards, owned passes a TaskPtr that must release the task by itself.
    struct Case {
        const char* what;
        std::function<bool(Runable*)> raw;
        std::function<bool(TaskPtr)> owned;
    };
    const Case cases[] = {
        {"post without a window", [&](Runable* t) { return gone.post(&owner, t); },
         [&](TaskPtr t) { return gone.post(&owner, std::move(t)); }},
        {"postGlobal without a window", [&](Runable* t) { return gone.postGlobal(t); },
         [&](TaskPtr t) { return gone.postGlobal(std::move(t)); }},
        {"setTimer without a window", [&](Runable* t) { return gone.setTimer(10, t) != 0; },
         [&](TaskPtr t) { return handOver(t, [&](Runable* r) { return gone.setTimer(10, r); }) != 0; }},
        {"UiTimer::start without a window", [&](Runable* t) { return timer.start(10, t, &gone); },
         [&](TaskPtr t) { return timer.start(10, std::move(t), &gone); }},
        {"UiTimer::start with no interval", [&](Runable* t) { return timer.start(0, t, &gone); },
         [&](TaskPtr t) { return timer.start(0, std::move(t), &gone); }},
        {"WorkerThread::start while a thread runs", [&](Runable* t) { return busy.start(t); },
         [&](TaskPtr t) { return busy.start(std::move(t)); }},
        {"WorkerThread::start when no thread can be made",
         [&](Runable* t) { return withoutThreads([&] { return idle.start(t); }); },
         [&](TaskPtr t) { return withoutThreads([&] { return idle.start(std::move(t)); }); }},
    };
    for (const Case& c : cases) {
        bool ran = false;
        auto* task = new CountedTask([&] { ran = true; });
        EXPECT_FALSE(c.raw(task)) << c.what;
        // Whatever the callee might still release or run, it does so here.
        idle.stop(0);
        qxtest::pumpUntil([] { return false; }, 30);
        // One task is the busy worker's and one is the refused task. The check is fatal since the
        // release below needs the task to be alive.
        ASSERT_EQ(g_liveTasks.load(), 2) << c.what << ": a refused task was released by the callee";
        EXPECT_FALSE(ran) << c.what;
        task->release();

        EXPECT_FALSE(c.owned(TaskPtr(new CountedTask([&] { ran = true; })))) << c.what;
        idle.stop(0);
        EXPECT_EQ(g_liveTasks.load(), 1) << c.what << ": the TaskPtr form leaked the refused task";
        EXPECT_FALSE(ran) << c.what;
    }
    EXPECT_TRUE(patched) << "the program does not import _beginthreadex: the thread failure was not tried";
    EXPECT_FALSE(timer.running());
    ::SetEvent(gate);
    // The gate is open by now, so waiting without a limit ends as soon as the task returns.
    busy.stop(INFINITE);
    ::CloseHandle(gate);
    // With the run-time library back, the same worker starts.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(idle.start(TaskPtr(new CountedTask([&] { ran = true; }))));
    idle.stop(INFINITE);
    EXPECT_TRUE(ran);
}

void postCancelAndWorkerCycles(int cycles) {
    UiTaskDispatcher dispatcher;
    int owner = 0;
    for (int i = 0; i < cycles; ++i) {
        dispatcher.post(&owner, TaskPtr(new CountedTask()));
        dispatcher.cancel(&owner);
        // Pumps at i = 0, 100, 200 and so on; the other messages pile up until the pump after the
        // loop, so both short and long queues of cancelled tasks occur.
        if (i % 100 == 0) qxtest::pumpUntil([] { return true; });
    }
    ASSERT_TRUE(qxtest::pumpUntil([&] { return g_liveTasks == 0; }));
    // 10 cycles make one worker and 1000 make a hundred. Each is a new object, so a handle left
    // behind by a single start and stop would add up.
    for (int i = 0; i < cycles / 10; ++i) {
        WorkerThread worker;
        worker.start(TaskPtr(new CountedTask()));
        worker.stop(INFINITE);
    }
}

TEST_F(ThreadsTest, ThousandPostCancelCyclesLeakNothing) {
    // One round first: the system makes some handles once per process (window station, desktop).
    postCancelAndWorkerCycles(10);
    // The baselines are taken after the warm-up round, so that one-time handles do not look like a
    // leak.
    int threadsBefore = qxtest::threadCount();
    DWORD handlesBefore = qxtest::handleCount();
    ASSERT_GT(handlesBefore, 0u) << "the handle count must be readable for this check to mean anything";
    postCancelAndWorkerCycles(1000);
    EXPECT_EQ(qxtest::threadCount(), threadsBefore);
    // Two extra handles are tolerated as noise; a leak of one per worker would add a hundred.
    EXPECT_LE(qxtest::handleCount(), handlesBefore + 2) << "handles before: " << handlesBefore;
}

TEST_F(ThreadsTest, DetachedJobsNeverMakeTheStarterWait) {
    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> done{false};
    DWORD begin = ::GetTickCount();
    // The job cannot finish before the gate opens or 10 seconds pass, so a starter that waited for
    // it would exceed the 5-second limit below.
    startDetachedJob(JobKind::MachineProbe, [&] {
        ::WaitForSingleObject(gate, 10000);
        done = true;
    });
    EXPECT_LT(::GetTickCount() - begin, 5000u);
    EXPECT_FALSE(done);
    ::SetEvent(gate);
    // Must come before the gate is closed and the locals go away, because the job refers to both
    // by reference.
    waitForDetachedJobs();
    EXPECT_TRUE(done);
    ::CloseHandle(gate);
}

// The exit's wait for the jobs has a deadline: a job that does not end by then is left running, not
// waited for, and a later wait still finds it, whatever its kind.
TEST_F(ThreadsTest, TheWaitForDetachedJobsEndsAtItsDeadline) {
    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<size_t> done{0};
    for (size_t kind = 0; kind < kJobKindCount; ++kind) {
        startDetachedJob(static_cast<JobKind>(kind), [&] {
            ::WaitForSingleObject(gate, 30000);
            ++done;
        });
    }
    startDetachedJob(JobKind::ConnectionTest, [] {});
    const DWORD begin = ::GetTickCount();
    EXPECT_FALSE(waitForDetachedJobs(300));
    const DWORD took = ::GetTickCount() - begin;
    EXPECT_GE(took, 250u);
    EXPECT_LT(took, 2000u);
    EXPECT_EQ(done.load(), 0u);
    ::SetEvent(gate);
    EXPECT_TRUE(waitForDetachedJobs(10000));
    EXPECT_EQ(done.load(), kJobKindCount) << "the wait ended before a kind's job had";
    ::CloseHandle(gate);
}

}  // namespace
