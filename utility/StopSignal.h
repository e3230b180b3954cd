// A shutdown request as slow steps receive it: a flag to poll between blocks, an event to wait on.
#pragma once

#include <windows.h>

#include <atomic>

struct StopSignal {
    const std::atomic<bool>* flag = nullptr;
    HANDLE event = nullptr;  // manual-reset, set together with the flag
    bool requested() const { return flag != nullptr && flag->load(); }
};
