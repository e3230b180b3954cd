// Probes of the machine: Windows version and name, 64-bit system, motherboard through WMI, CPU virtualisation.
#include "model/MachineProbes.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cpuid.h>
#include <cwchar>
#include <utility>

#include "utility/AsyncJobs.h"
#include "utility/SystemLibrary.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/handle.h"
#include "utility/log.h"

namespace {

// Reads facts about Windows and the hardware and turns them into names, codes and yes/no answers.
// Version facts are first gathered into one structure and then named by a function that makes no
// system calls, so the naming can be driven with made-up facts. Board texts come from WMI through
// a fixed table of queries. The virtualisation probe joins both on a background job and posts its
// result to the dispatcher. A shared pointer to substitute answers overrides the Vista, Windows 8
// and 64-bit checks, but not the naming.
const wchar_t kUnknownOs[] = L"未知操作系统";

// Sets the name and hands back the code in one expression, so each branch of the decision is a
// single return that cannot give one without the other.
int named(std::wstring& name, int code, const wchar_t* text) {
    name = text;
    return code;
}

std::atomic<BoardQuery> g_boardQuery{nullptr};

// Owns one BSTR for the length of a scope. Copying is deleted because two owners would free the
// same string twice.
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : m_b(::SysAllocString(text)) {}
    ~Bstr() { ::SysFreeString(m_b); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_b; }

private:
    BSTR m_b;
};

// Owns one VARIANT. It must be initialised before use, since VariantClear reads the type field to
// decide what to release.
class Variant {
public:
    Variant() { ::VariantInit(&m_v); }
    ~Variant() { ::VariantClear(&m_v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() { return &m_v; }

private:
    VARIANT m_v;
};

// One WQL text and the property to read from each row it returns. The position in the table is the
// index callers pass: 5 is the board's Product and 10 its Manufacturer, so reordering rows would
// silently change what kWmiBoardProduct and kWmiBoardManufacturer fetch.
struct WmiQuery {
    const wchar_t* query;
    const wchar_t* property;
};

// Only the two board queries are used by this program; the others describe the same machine.
const WmiQuery kWmiQueries[kWmiQueryCount] = {
    {L"SELECT * FROM Win32_Processor WHERE (ProcessorId IS NOT NULL)", L"ProcessorId"},
    {L"SELECT * FROM Win32_PhysicalMedia WHERE (SerialNumber IS NOT NULL)", L"SerialNumber"},
    {L"SELECT * FROM Win32_BIOS WHERE (SerialNumber IS NOT NULL)", L"SerialNumber"},
    {L"SELECT * FROM Win32_BaseBoard WHERE (SerialNumber IS NOT NULL)", L"SerialNumber"},
    {L"SELECT * FROM Win32_NetworkAdapter WHERE (MACAddress IS NOT NULL)", L"MACAddress"},
    {L"SELECT * FROM Win32_BaseBoard WHERE (Product IS NOT NULL)", L"Product"},
    {L"SELECT * FROM Win32_ComputerSystem WHERE (Model IS NOT NULL)", L"Model"},
    {L"SELECT * FROM Win32_ComputerSystem WHERE (Manufacturer IS NOT NULL)", L"Manufacturer"},
    {L"SELECT * FROM Win32_BIOS WHERE (Manufacturer IS NOT NULL)", L"Manufacturer"},
    {L"SELECT * FROM Win32_OperatingSystem WHERE (Caption IS NOT NULL)", L"Caption"},
    {L"SELECT * FROM Win32_BaseBoard WHERE (Manufacturer IS NOT NULL)", L"Manufacturer"},
};

}  // namespace

int osNameFromFacts(const OsVersionFacts& facts, std::wstring& name) {
    const DWORD major = facts.major, minor = facts.minor;
    if (major == 4) return named(name, kOsXpOlder, L"Microsoft windows XP Older");
    if (major == 5) {
        if (minor == 0) return named(name, kOs2000, L"Microsoft Windows 2000");
        if (minor == 1) return named(name, kOsXp, L"Microsoft Windows XP");
        if (minor == 2) {
            // XP x64 and Server 2003 both report 5.2; product type and processor together pick out
            // the desktop system, and this has to be settled before the R2 metric is looked at.
            if (facts.workstation && facts.x64Processor) {
                return named(name, kOsXpX64, L"Microsoft Windows XP Professional x64 Edition");
            }
            if (!facts.serverR2) return named(name, kOsServer2003, L"Microsoft Windows Server 2003");
            return named(name, kOsServer2003R2, L"Microsoft Windows Server 2003 R2");
        }
        return named(name, kOsUnknown, kUnknownOs);
    }
    if (major == 6 && minor == 0) {
        return facts.workstation ? named(name, kOsVista, L"Microsoft Windows Vista")
                                 : named(name, kOsServer2008, L"Microsoft Windows Server 2008");
    }
    if (major == 6 && minor == 1) {
        return facts.workstation ? named(name, kOsWin7, L"Microsoft Windows 7")
                                 : named(name, kOsServer2008R2, L"Microsoft Windows Server 2008 R2");
    }
    // Without a compatibility manifest every later system says 6.2; with one it tells the truth.
    // Either way the kernel's own numbers decide; a plain 6.2 without them stays Windows 10.
    if ((major == 6 && minor >= 2) || major == 10) {
        DWORD kernelMajor = facts.kernelMajor, kernelMinor = facts.kernelMinor;
        // A reported version above 6.2 stands in for missing kernel numbers: 6.3 becomes Windows
        // 8.1, and 10.0 goes on to the build test. A plain 6.2 could be any later system, so the
        // kernel numbers stay 0 and match none of the tests below.
        if (kernelMajor == 0 && (major > 6 || minor > 2)) {
            kernelMajor = major;
            kernelMinor = minor;
        }
        if (kernelMajor == 6 && kernelMinor == 2) return named(name, kOsWin80, L"Microsoft Windows 8.0");
        if (kernelMajor == 6 && kernelMinor == 3) return named(name, kOsWin81, L"Microsoft Windows 8.1");
        // Windows 11 still calls itself 10.0, so the build alone separates the two: 22000 gives
        // Windows 11, 19045 gives Windows 10. An empty build text converts to 0 and also ends as
        // Windows 10.
        if (kernelMajor == 10 && std::wcstoul(facts.currentBuild.c_str(), nullptr, 10) > 21999) {
            return named(name, kOsWin11, L"Microsoft Windows 11");
        }
        return named(name, kOsWin10, L"Microsoft Windows 10");
    }
    return named(name, kOsUnknown, kUnknownOs);
}

namespace {

// GetVersionExW with the extended structure, else the basic one (which has no product type).
void readReportedVersion(OsVersionFacts& facts) {
    OSVERSIONINFOEXW extended = {};
    // The call tells the two structures apart by this size, so it must be set beforehand. If both
    // calls fail, major and minor keep their 0 and the system is named unknown.
    extended.dwOSVersionInfoSize = sizeof(extended);
    if (::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended))) {
        facts.major = extended.dwMajorVersion;
        facts.minor = extended.dwMinorVersion;
        facts.workstation = extended.wProductType == VER_NT_WORKSTATION;
        return;
    }
    OSVERSIONINFOW basic = {};
    basic.dwOSVersionInfoSize = sizeof(basic);
    if (::GetVersionExW(&basic)) {
        facts.major = basic.dwMajorVersion;
        facts.minor = basic.dwMinorVersion;
    }
}

}  // namespace

OsVersionFacts readOsVersionFacts() {
    OsVersionFacts facts;
    readReportedVersion(facts);
    SYSTEM_INFO system = {};
    ::GetSystemInfo(&system);
    facts.x64Processor = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    facts.serverR2 = ::GetSystemMetrics(SM_SERVERR2) != 0;

    using RtlGetNtVersionNumbersCall = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    utility::SystemLibrary ntdll(L"ntdll.dll");
    // Looked up by name because the SDK headers do not declare it. The build it returns is
    // dropped; naming uses the registry's build text instead.
    if (auto versionNumbers = ntdll.find<RtlGetNtVersionNumbersCall>("RtlGetNtVersionNumbers")) {
        DWORD build = 0;
        versionNumbers(&facts.kernelMajor, &facts.kernelMinor, &build);
    }
    facts.currentBuild = getCurrentBuild();
    return facts;
}

int getOsName(std::wstring& name) { return osNameFromFacts(readOsVersionFacts(), name); }

namespace {
const SystemAnswers* g_systemAnswers = nullptr;
}  // namespace

// Keeps the pointer, not a copy, so the answers must outlive their use here. Passing the returned
// value back in restores the earlier state.
const SystemAnswers* setSystemAnswers(const SystemAnswers* answers) {
    const SystemAnswers* previous = g_systemAnswers;
    g_systemAnswers = answers;
    return previous;
}

bool isVistaOrLater() {
    if (g_systemAnswers != nullptr) return g_systemAnswers->vistaOrLater;
    OsVersionFacts facts;
    readReportedVersion(facts);
    return facts.major > 5;
}

bool isWindows8OrLater() {
    // Substitute answers from before Vista must rule out Windows 8 as well; otherwise the real
    // system is asked.
    if (g_systemAnswers != nullptr && !g_systemAnswers->vistaOrLater) return false;
    OsVersionFacts facts;
    readReportedVersion(facts);
    // A process without a compatibility manifest is told 6.2 on later systems, which is still
    // enough for this test, so the kernel numbers are not needed.
    return facts.major > 6 || (facts.major == 6 && facts.minor >= 2);
}

bool is64BitOs() {
    if (g_systemAnswers != nullptr) return g_systemAnswers->is64Bit;
    // Looking the function up at run time lets the program load where kernel32 lacks it;
    // GetSystemInfo then fills the structure.
    utility::SystemLibrary kernel32(L"kernel32.dll");
    SYSTEM_INFO system = {};
    // A 32-bit process sees its own emulated x86 through GetSystemInfo.
    if (auto nativeInfo = kernel32.find<decltype(&::GetNativeSystemInfo)>("GetNativeSystemInfo")) {
        nativeInfo(&system);
    } else {
        ::GetSystemInfo(&system);
    }
    return system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
           system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

// Repeats the whole reading on each call, registry included; nothing is cached.
bool isWin10() {
    std::wstring name;
    return getOsName(name) == kOsWin10;
}

bool isWin11() {
    std::wstring name;
    return getOsName(name) == kOsWin11;
}

std::wstring getCurrentBuild() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    // Registry strings may be stored without a terminator, so the buffer starts zeroed and its
    // last place is withheld from the call. A value too long for the remaining 15 characters makes
    // the query fail and gives an empty text.
    wchar_t build[16] = {};
    DWORD size = sizeof(build) - sizeof(wchar_t);  // room for the terminating zero
    DWORD type = 0;
    LONG status = ::RegQueryValueExW(key, L"CurrentBuild", nullptr, &type, reinterpret_cast<BYTE*>(build), &size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return {};
    return build;
}

int wmiQuery(int index, std::vector<std::wstring>& values, int maxCount, const std::atomic<bool>* stop) {
    if (index < 0 || index >= kWmiQueryCount) return -1;
    const WmiQuery& query = kWmiQueries[index];
    // Fails harmlessly (RPC_E_TOO_LATE) once the process has its security set.
    ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                           nullptr, EOAC_NONE, nullptr);

    utility::ComRef<IWbemLocator> locator;
    if (FAILED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  locator.outVoid()))) {
        return -2;
    }
    utility::ComRef<IWbemServices> services;
    Bstr nameSpace(L"ROOT\\CIMV2");
    if (FAILED(locator->ConnectServer(nameSpace.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      services.out()))) {
        return -2;
    }
    if (FAILED(::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                   RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
        return -2;
    }

    utility::ComRef<IEnumWbemClassObject> results;
    Bstr language(L"WQL");
    Bstr text(query.query);
    if (FAILED(services->ExecQuery(language.get(), text.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                   nullptr, results.out()))) {
        return -3;
    }
    int count = 0;
    // A broken WMI service can hold its results without end: they are waited for in short steps, each
    // a chance for the stop, and not beyond the limit.
    const long kStepMs = 200;
    long waited = 0;
    while (count < maxCount) {
        utility::ComRef<IWbemClassObject> object;
        ULONG returned = 0;
        const HRESULT next = results->Next(kStepMs, 1, object.out(), &returned);
        if (next == WBEM_S_TIMEDOUT) {
            waited += kStepMs;
            if ((stop != nullptr && stop->load()) || waited >= kWmiResultsMs) return -3;
            continue;
        }
        if (FAILED(next) || returned == 0) break;
        Variant value;
        if (FAILED(object->Get(query.property, 0, value.get(), nullptr, nullptr))) continue;
        if (FAILED(::VariantChangeType(value.get(), value.get(), 0, VT_BSTR)) || value.get()->bstrVal == nullptr) {
            continue;
        }
        std::wstring textValue(value.get()->bstrVal, ::SysStringLen(value.get()->bstrVal));
        if (textValue.size() > kWmiValueChars - 1) textValue.resize(kWmiValueChars - 1);
        values.push_back(std::move(textValue));
        ++count;
    }
    return count;
}

// On Windows 10 or 11 with the bit clear, the answer is the firmware flag; with the bit set it is
// true whatever the flag says. With any other code, such as 10 for Windows 7, firmware stays true
// and so does the answer.
bool vtEnabledFrom(bool hypervisorBit, int osCode, bool firmwareFlag) {
    bool firmware = true;
    if (osCode == kOsWin10 || osCode == kOsWin11) firmware = firmwareFlag;
    return hypervisorBit || firmware;
}

bool cpuHypervisorBit() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Fails when the processor does not offer leaf 1, which counts as no hypervisor. Bit 31 is
    // zero on bare hardware and set by hypervisors for their guests.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & (1u << 31)) != 0;
}

BoardQuery setBoardQuery(BoardQuery query) { return g_boardQuery.exchange(query); }

VirtualisationResult computeVirtualisation(const std::atomic<bool>* stop) {
    static const char kFn[] = "probeVirtualisation";
    BoardQuery query = g_boardQuery.load();
    if (query == nullptr) query = &wmiQuery;
    VirtualisationResult result;
    std::wstring osName;
    int osCode = getOsName(osName);
    bool firmwareFlag = ::IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED) != FALSE;
    result.vtEnabled = vtEnabledFrom(cpuHypervisorBit(), osCode, firmwareFlag);

    std::vector<std::wstring> board;
    int ret = query(kWmiBoardProduct, board, 1, stop);
    writeLog(kFn, __LINE__, L"mainboard ret %d", ret);
    if (ret >= 0) {
        if (!board.empty()) result.boardName = board[0];
        writeLog(kFn, __LINE__, L"mainboard is %s", result.boardName.c_str());
    }
    if (stop != nullptr && stop->load()) return result;
    std::vector<std::wstring> brand;
    ret = query(kWmiBoardManufacturer, brand, 1, stop);
    writeLog(kFn, __LINE__, L"mainboard2 ret %d", ret);
    if (ret >= 0) {
        if (!brand.empty()) result.boardBrand = brand[0];
        writeLog(kFn, __LINE__, L"mainboard2 is %s", result.boardBrand.c_str());
    }
    return result;
}

void probeVirtualisation(VirtualisationCallback onResult, UiTaskDispatcher* dispatcher,
                         const std::atomic<bool>* stop) {
    if (dispatcher == nullptr) dispatcher = UiTaskDispatcher::instance();
    startDetachedJob(JobKind::MachineProbe, [onResult = std::move(onResult), dispatcher, stop]() {
        VirtualisationResult result;
        {
            utility::ComApartment com;
            result = computeVirtualisation(stop);
        }
        if (dispatcher == nullptr || (stop != nullptr && stop->load())) return;
        dispatcher->postGlobal(makeTask([onResult, result]() {
            if (onResult) onResult(result);
        }));
    });
}
