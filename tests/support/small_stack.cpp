// Runs a step on a thread with little stack left, so that a parse that recurses with its input's nesting shows.
#include "support/small_stack.h"

#include <windows.h>
#include <malloc.h>
#include <process.h>

#include "utility/handle.h"

namespace qxtest {

namespace {

constexpr unsigned kThreadStackBytes = 1024 * 1024;

struct StackJob {
    size_t stackLeft;
    const std::function<void()>* step;
    bool returned = false;
};

unsigned __stdcall stepOnThread(void* raw) {
    StackJob* job = static_cast<StackJob*>(raw);
    volatile char* taken = static_cast<volatile char*>(_alloca(kThreadStackBytes - job->stackLeft));
    taken[0] = 1;
    (*job->step)();
    job->returned = taken[0] == 1;
    return 0;
}

}  // namespace

bool runWithStackLeft(size_t stackLeft, const std::function<void()>& step) {
    if (stackLeft >= kThreadStackBytes) return false;
    StackJob job{stackLeft, &step};
    utility::UniqueHandle thread(reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, kThreadStackBytes, &stepOnThread, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)));
    if (!thread.valid()) return false;
    if (::WaitForSingleObject(thread.get(), 60000) != WAIT_OBJECT_0) return false;
    return job.returned;
}

}  // namespace qxtest
