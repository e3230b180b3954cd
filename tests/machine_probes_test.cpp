// The Windows naming table, the virtualisation decision, and the live probes as Wine answers them.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "model/MachineProbes.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/usystem.h"

namespace {

// The defaults describe a system that gave no kernel numbers and no build text, so a table row
// spells out only the facts that decide its name.
OsVersionFacts facts(DWORD major, DWORD minor, bool workstation, DWORD kernelMajor = 0, DWORD kernelMinor = 0,
                     const wchar_t* build = L"", bool x64 = false, bool serverR2 = false) {
    OsVersionFacts f;
    f.major = major;
    f.minor = minor;
    f.workstation = workstation;
    f.kernelMajor = kernelMajor;
    f.kernelMinor = kernelMinor;
    f.currentBuild = build;
    f.x64Processor = x64;
    f.serverR2 = serverR2;
    return f;
}

TEST(OsName, EveryRowOfTheTable) {
    struct Case {
        const char* what;
        OsVersionFacts facts;
        int code;
        std::wstring name;
    };
    // A reported 6.2 is not final, because Windows tells programs without a matching manifest 6.2
    // on later versions too. The kernel numbers then decide: 6.3 gives 8.1, and 10.0 gives 10 or
    // 11 by build, with 21999 still 10 and 22000 the first 11. If the kernel numbers are missing
    // as well, 6.2 is taken as 10.
    const std::vector<Case> cases = {
        {"NT 4", facts(4, 0, true), 1, L"Microsoft windows XP Older"},
        {"2000", facts(5, 0, true), 2, L"Microsoft Windows 2000"},
        {"XP", facts(5, 1, true), 3, L"Microsoft Windows XP"},
        {"XP x64", facts(5, 2, true, 0, 0, L"", true), 4, L"Microsoft Windows XP Professional x64 Edition"},
        {"5.2 workstation on x86", facts(5, 2, true), 5, L"Microsoft Windows Server 2003"},
        {"Server 2003", facts(5, 2, false, 0, 0, L"", true), 5, L"Microsoft Windows Server 2003"},
        {"Server 2003 R2", facts(5, 2, false, 0, 0, L"", false, true), 6, L"Microsoft Windows Server 2003 R2"},
        {"Vista", facts(6, 0, true), 7, L"Microsoft Windows Vista"},
        {"Server 2008", facts(6, 0, false), 8, L"Microsoft Windows Server 2008"},
        {"Server 2008 R2", facts(6, 1, false), 9, L"Microsoft Windows Server 2008 R2"},
        {"7", facts(6, 1, true), 10, L"Microsoft Windows 7"},
        {"8.0", facts(6, 2, true, 6, 2, L"9200"), 12, L"Microsoft Windows 8.0"},
        {"8.1", facts(6, 2, true, 6, 3, L"9600"), 14, L"Microsoft Windows 8.1"},
        {"10", facts(6, 2, true, 10, 0, L"19045"), 18, L"Microsoft Windows 10"},
        {"10 at the last build", facts(6, 2, true, 10, 0, L"21999"), 18, L"Microsoft Windows 10"},
        {"11 at its first build", facts(6, 2, true, 10, 0, L"22000"), 19, L"Microsoft Windows 11"},
        {"10 without a build value", facts(6, 2, true, 10, 0, L""), 18, L"Microsoft Windows 10"},
        {"6.2 without kernel numbers", facts(6, 2, true), 18, L"Microsoft Windows 10"},
        {"manifested 10.0 on 11", facts(10, 0, true, 10, 0, L"22631"), 19, L"Microsoft Windows 11"},
        {"manifested 6.3 without kernel numbers", facts(6, 3, true), 14, L"Microsoft Windows 8.1"},
        {"older major", facts(3, 51, true), 0, L"未知操作系统"},
        {"newer major", facts(11, 0, true, 11, 0, L"30000"), 0, L"未知操作系统"},
    };
    for (const Case& c : cases) {
        // Starts with old text to show that the name is replaced in each row, also where the
        // system is unknown and the code is 0.
        std::wstring name = L"left over";
        EXPECT_EQ(c.code, osNameFromFacts(c.facts, name)) << c.what;
        EXPECT_EQ(c.name, name) << c.what;
    }
}

TEST(OsName, Windows7IsVersion61OnAWorkstation) {
    struct Case {
        DWORD major, minor;
        // The product type is needed because Windows 7 and Server 2008 R2 share version 6.1; only
        // the workstation type counts as Windows 7.
        BYTE productType;
        bool win7;
    };
    const Case cases[] = {
        {6, 1, VER_NT_WORKSTATION, true},       {6, 1, VER_NT_SERVER, false},          {6, 1, VER_NT_DOMAIN_CONTROLLER, false},
        {6, 0, VER_NT_WORKSTATION, false},      {6, 2, VER_NT_WORKSTATION, false},     {10, 0, VER_NT_WORKSTATION, false},
    };
    for (const Case& c : cases) {
        // The product type is a BYTE, which a stream would print as a character, hence the
        // conversion to int.
        EXPECT_EQ(c.win7, utility::usystem::isWin7Version(c.major, c.minor, c.productType))
            << c.major << "." << c.minor << " type " << int(c.productType);
    }
}

TEST(Virtualisation, FirmwareFlagCountsOnlyOnWindows10And11) {
    struct Case {
        bool hypervisor;
        int osCode;
        bool firmware;
        bool enabled;
    };
    // A running hypervisor settles the answer as enabled, even with the firmware flag off. Without
    // one, Windows 10 and 11 follow the flag. Other systems, the unknown one included, count as
    // enabled: Windows 7 with both inputs false gives true, so its user is not told to switch
    // anything on.
    const Case cases[] = {
        {true, kOsWin10, false, true},   {false, kOsWin10, false, false}, {false, kOsWin10, true, true},
        {false, kOsWin11, false, false}, {false, kOsWin11, true, true},   {false, kOsWin81, false, true},
        {false, kOsWin7, false, true},   {false, kOsUnknown, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.enabled, vtEnabledFrom(c.hypervisor, c.osCode, c.firmware))
            << "hypervisor " << c.hypervisor << " os " << c.osCode << " firmware " << c.firmware;
    }
}

// A fresh Wine 8 prefix poses as 64-bit Windows 7, kernel numbers included.
TEST(MachineProbes, WineIsSeenAs64BitWindows7) {
    OsVersionFacts f = readOsVersionFacts();
    EXPECT_EQ(6u, f.major);
    EXPECT_EQ(1u, f.minor);
    EXPECT_TRUE(f.workstation);
    // Kernel numbers of 0 stand for "not obtained" in the facts, so a 6 here also proves that the
    // lookup worked.
    EXPECT_EQ(6u, f.kernelMajor) << "RtlGetNtVersionNumbers was not found or not called";
    EXPECT_EQ(1u, f.kernelMinor);
    EXPECT_EQ(L"7601", f.currentBuild);
    EXPECT_EQ(L"7601", getCurrentBuild());

    std::wstring name;
    // Goes through the live path, facts and table together, where the table test above feeds
    // made-up facts.
    EXPECT_EQ(kOsWin7, getOsName(name));
    EXPECT_EQ(L"Microsoft Windows 7", name);
    EXPECT_TRUE(utility::usystem::isWin7());
    EXPECT_FALSE(isWin10());
    EXPECT_FALSE(isWin11());
    EXPECT_TRUE(isVistaOrLater());
    EXPECT_FALSE(isWindows8OrLater());
    EXPECT_TRUE(is64BitOs());
}

TEST(MachineProbes, WmiQueryRefusesUnknownIndexesAndKeepsToTheLimit) {
    // COM must be ready on the calling thread before WMI is used, and the matching CoUninitialize
    // ends the test.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    std::vector<std::wstring> values;
    EXPECT_EQ(-1, wmiQuery(-1, values, 1));
    // Valid indexes run from 0 to kWmiQueryCount - 1, so the count itself is the first one too
    // high. Both refusals return -1 and leave the list empty.
    EXPECT_EQ(-1, wmiQuery(kWmiQueryCount, values, 1));
    EXPECT_TRUE(values.empty());

    for (int index : {kWmiBoardProduct, kWmiBoardManufacturer}) {
        // Emptied for each query so that the size below can be compared with that query's count
        // alone.
        values.clear();
        int count = wmiQuery(index, values, 1);
        // No value at all is a correct answer, since a machine may not name its board. Only a
        // negative count is a failure.
        EXPECT_GE(count, 0) << "index " << index;
        EXPECT_LE(count, 1) << "index " << index;
        // A failed query returns -1, which would turn into a huge number as size_t, so it is
        // compared as 0.
        EXPECT_EQ(static_cast<size_t>(count < 0 ? 0 : count), values.size());
        for (const auto& value : values) {
            // Strictly less, which leaves room for a terminating null within kWmiValueChars.
            EXPECT_LT(value.size(), kWmiValueChars);
        }
    }
    ::CoUninitialize();
}

TEST(MachineProbes, VirtualisationResultArrivesOnTheDispatcherThread) {
    qxtest::LogCapture log;
    // Created on the test's thread, because that is where the result has to be delivered. The test
    // must then pump messages, or the callback would not get its turn.
    UiTaskDispatcher dispatcher;
    // A plain bool is enough: the callback that sets it and the poll that reads it run on the same
    // thread, which the thread check below confirms.
    bool delivered = false;
    DWORD deliveredOn = 0;
    VirtualisationResult result;
    probeVirtualisation(
        [&](const VirtualisationResult& r) {
            delivered = true;
            deliveredOn = ::GetCurrentThreadId();
            result = r;
        },
        &dispatcher);
    // An ASSERT, since nothing after it has meaning without a result. The probe gets 30 seconds
    // because WMI can be slow to answer.
    ASSERT_TRUE(qxtest::pumpUntil([&] { return delivered; }, 30000));
    EXPECT_EQ(::GetCurrentThreadId(), deliveredOn);

    std::wstring name;
    bool firmware = ::IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED) != FALSE;
    // Works out the expected answer again from the same three inputs, so the test holds on
    // machines with and without virtualisation.
    EXPECT_EQ(vtEnabledFrom(cpuHypervisorBit(), getOsName(name), firmware), result.vtEnabled);

    // This thread needs COM of its own for the direct queries; it is set up only after the probe
    // has finished.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    std::vector<std::wstring> product, brand;
    wmiQuery(kWmiBoardProduct, product, 1);
    wmiQuery(kWmiBoardManufacturer, brand, 1);
    ::CoUninitialize();
    // A board without a name must arrive as an empty text, so an empty list and an empty result
    // count as equal.
    EXPECT_EQ(product.empty() ? L"" : product[0], result.boardName);
    EXPECT_EQ(brand.empty() ? L"" : brand[0], result.boardBrand);
    EXPECT_TRUE(log.has(L"probeVirtualisation|mainboard ret "));
    EXPECT_TRUE(log.has(L"probeVirtualisation|mainboard2 ret "));
}

}  // namespace
