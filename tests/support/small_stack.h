// Runs a step on a thread with little stack left, so that a parse that recurses with its input's nesting shows.
#pragma once

#include <cstddef>
#include <functional>

namespace qxtest {

// The thread's stack is 1 MiB (Wine gives no thread less); all of it but stackLeft is taken before the
// step runs. True only when the step returned: a thread that ran out of stack ends without it (Wine ends
// it quietly, with exit code 0).
bool runWithStackLeft(size_t stackLeft, const std::function<void()>& step);

}  // namespace qxtest
