// The process mitigation that keeps file calls from following junctions that non-administrators made.
#include "app/RedirectionTrust.h"

#include "utility/log.h"

// The toolchain's headers declare these only for builds that target Windows 8 and later; this one
// targets Windows 7 and looks them up at run time. Declared as those headers have them.
extern "C" {
WINBASEAPI WINBOOL WINAPI SetProcessMitigationPolicy(PROCESS_MITIGATION_POLICY MitigationPolicy, PVOID lpBuffer,
                                                     SIZE_T dwLength);
WINBASEAPI WINBOOL WINAPI GetProcessMitigationPolicy(HANDLE hProcess, PROCESS_MITIGATION_POLICY MitigationPolicy,
                                                     PVOID lpBuffer, SIZE_T dwLength);
}

RedirectionTrust enableRedirectionTrust(DWORD& error) {
    error = ERROR_SUCCESS;
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    auto set = reinterpret_cast<decltype(&::SetProcessMitigationPolicy)>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetProcessMitigationPolicy")));
    auto get = reinterpret_cast<decltype(&::GetProcessMitigationPolicy)>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "GetProcessMitigationPolicy")));
    if (set == nullptr || get == nullptr) return RedirectionTrust::Unavailable;
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy = {};
    policy.EnforceRedirectionTrust = 1;
    if (!set(ProcessRedirectionTrustPolicy, &policy, sizeof(policy))) {
        error = ::GetLastError();
        return RedirectionTrust::NotTaken;
    }
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY now = {};
    if (!get(::GetCurrentProcess(), ProcessRedirectionTrustPolicy, &now, sizeof(now))) {
        error = ::GetLastError();
        return RedirectionTrust::NotTaken;
    }
    return now.EnforceRedirectionTrust != 0 ? RedirectionTrust::On : RedirectionTrust::NotTaken;
}

void logRedirectionTrust(RedirectionTrust outcome, DWORD error) {
    switch (outcome) {
        case RedirectionTrust::On:
            writeLog("wWinMain", __LINE__, L"redirection trust on");
            break;
        case RedirectionTrust::NotTaken:
            writeLog("wWinMain", __LINE__, L"redirection trust not taken: %d", static_cast<int>(error));
            break;
        case RedirectionTrust::Unavailable:
            writeLog("wWinMain", __LINE__, L"redirection trust not available");
            break;
    }
}
