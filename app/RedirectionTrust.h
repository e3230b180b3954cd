// The process mitigation that keeps file calls from following junctions that non-administrators made.
#pragma once

#include <windows.h>

enum class RedirectionTrust {
    Unavailable,  // the system has no SetProcessMitigationPolicy (before Windows 8)
    NotTaken,     // it has, but the policy was refused or does not read back as enforced (before Windows 11 22H2)
    On,
};

// Turns on ProcessRedirectionTrustPolicy for this process; error is the system's answer when it was
// refused. Looked up at run time, and asked back: a system that accepts the call without knowing the
// policy does not count.
RedirectionTrust enableRedirectionTrust(DWORD& error);
// The log line for the outcome.
void logRedirectionTrust(RedirectionTrust outcome, DWORD error);
