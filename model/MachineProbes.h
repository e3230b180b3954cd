// Probes of the machine: Windows version and name, 64-bit system, motherboard through WMI, CPU virtualisation.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class UiTaskDispatcher;

// Codes that getOsName returns with its name.
enum OsCode {
    kOsUnknown = 0,
    kOsXpOlder = 1,
    kOs2000 = 2,
    kOsXp = 3,
    kOsXpX64 = 4,
    kOsServer2003 = 5,
    kOsServer2003R2 = 6,
    kOsVista = 7,
    kOsServer2008 = 8,
    kOsServer2008R2 = 9,
    kOsWin7 = 10,
    kOsWin80 = 12,
    kOsWin81 = 14,
    kOsWin10 = 18,
    kOsWin11 = 19,
};

// What the system says about itself; the naming decision works on this alone.
struct OsVersionFacts {
    DWORD major = 0;  // GetVersionExW
    DWORD minor = 0;
    bool workstation = false;   // product type VER_NT_WORKSTATION
    bool x64Processor = false;  // GetSystemInfo: PROCESSOR_ARCHITECTURE_AMD64
    bool serverR2 = false;      // SM_SERVERR2
    // RtlGetNtVersionNumbers; both 0 when the function is missing.
    DWORD kernelMajor = 0;
    DWORD kernelMinor = 0;
    std::wstring currentBuild;  // getCurrentBuild()
};

// The name and code of the table for these facts.
int osNameFromFacts(const OsVersionFacts& facts, std::wstring& name);
// Reads the facts from this machine.
OsVersionFacts readOsVersionFacts();

int getOsName(std::wstring& name);
// What the window's start-up checks ask of the system. Tests set answers of their own (Windows XP, a
// 32-bit Windows) to drive those paths; nullptr gives the system's own. Returns the previous answers.
struct SystemAnswers {
    bool vistaOrLater = true;
    bool is64Bit = true;
};
const SystemAnswers* setSystemAnswers(const SystemAnswers* answers);
bool isVistaOrLater();
bool isWindows8OrLater();
bool is64BitOs();
bool isWin10();
bool isWin11();
// "CurrentBuild" of the system's version key; empty when it cannot be read.
std::wstring getCurrentBuild();

// Number of values read (each cut to kWmiValueChars - 1 characters), or -1 for an index outside
// 0..10, -2 when WMI cannot be reached, -3 when the query fails, or when its results do not come within
// kWmiResultsMs or before the stop flag (when given) is set. The calling thread must have COM initialised.
constexpr int kWmiQueryCount = 11;
constexpr int kWmiBoardProduct = 5;
constexpr int kWmiBoardManufacturer = 10;
constexpr size_t kWmiValueChars = 128;
constexpr long kWmiResultsMs = 10000;
int wmiQuery(int index, std::vector<std::wstring>& values, int maxCount, const std::atomic<bool>* stop = nullptr);
// What the virtualisation probe asks for the board texts: wmiQuery unless set. A broken WMI service can hold
// a query without end, which tests show with a query that never returns. Returns the previous one; null
// restores wmiQuery.
using BoardQuery = int (*)(int index, std::vector<std::wstring>& values, int maxCount, const std::atomic<bool>* stop);
BoardQuery setBoardQuery(BoardQuery query);

struct VirtualisationResult {
    bool vtEnabled = false;
    std::wstring boardName;   // motherboard product, empty when the query failed
    std::wstring boardBrand;  // motherboard manufacturer
};

// The firmware flag counts only where Windows reports it (10 and 11); older systems are taken to
// have virtualisation available.
bool vtEnabledFrom(bool hypervisorBit, int osCode, bool firmwareFlag);
// Bit 31 of ECX from CPUID leaf 1.
bool cpuHypervisorBit();
// Computes the result on the calling thread (COM initialised there); a set stop flag ends the board queries.
VirtualisationResult computeVirtualisation(const std::atomic<bool>* stop = nullptr);

using VirtualisationCallback = std::function<void(const VirtualisationResult&)>;
// Runs the probe as a detached machine-probe job and hands the result to onResult through a
// task posted under the global owner, so it runs on the dispatcher's (user-interface) thread.
// Without a dispatcher the process-wide one is used. The stop flag, when given, must outlive the job.
void probeVirtualisation(VirtualisationCallback onResult, UiTaskDispatcher* dispatcher = nullptr,
                         const std::atomic<bool>* stop = nullptr);
