// The product ended abruptly at seeded moments of its download (and of the join that ends it), then
// started again: every restart ends in the byte-identical installer, installed, with the bytes it
// fetched again printed per restart.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/product_flow.h"
#include "support/soak_plan.h"
#include "support/test_support.h"
#include "utility/ustring.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Bytes a request asked for: its range, or the whole file without one.
long long askedBytes(const qxtest::ServiceRequest& request, long long size) {
    for (const std::string& range : request.header("Range")) {
        long long first = 0, last = 0;
        if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) == 2) return last - first + 1;
        if (std::sscanf(range.c_str(), "bytes=%lld-", &first) == 1) return size - first;
    }
    return request.method == "HEAD" ? 0 : size;
}

// What the killed run left in the folder: the part files and the installer's own bytes.
long long keptBytes(const std::wstring& folder) {
    long long kept = 0;
    WIN32_FIND_DATAW found = {};
    HANDLE search = ::FindFirstFileW((folder + L"qxinst_0900020302.exe*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        const std::wstring name = found.cFileName;
        if (name.find(L".partinfo") == std::wstring::npos && name.find(L".join") == std::wstring::npos) {
            kept += (static_cast<long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return kept;
}

std::string mib(long long bytes) {
    char text[32] = {};
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / kMiB);
    return text;
}

class SoakKillResume : public qxtest::ProductFlow {
protected:
    size_t emulatorStarts() const {
        qxtest::Journal records(standIns.journalPath);
        size_t count = 0;
        for (const auto* record : records.all("start")) count += qxtest::textOf(*record, "program") == "ruvarevo.exe";
        return count;
    }
};

TEST_F(SoakKillResume, EveryRestartEndsInTheByteIdenticalInstaller) {
    const qxtest::SoakPlan& plan = qxtest::soakPlan();
    qxtest::SeededRandom random(plan.seed ^ 0x4B494C4Cu);
    const std::string original = qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe"));
    const long long size = static_cast<long long>(original.size());
    const size_t rounds = plan.count(20, 2);

    for (size_t round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        rememberFolder(dir.file(L"round " + std::to_wstring(round) + L"\\"));
        startAndInstall();
        ASSERT_TRUE(run().waitForLog("multi download start", 30000)) << run().log();
        // Two connections at 1 MiB/s each fetch the installer in about 4.5 s: the moments spread over
        // the download, its end and the join.
        const DWORD delay = 200 + random.below(4800);
        ::Sleep(delay);
        const std::string before = run().log();
        ASSERT_TRUE(run().kill());
        const char* phase = before.find("install player param") != std::string::npos ? "installing"
                            : before.find("download finished") != std::string::npos ? "after the download"
                            : before.find("join") != std::string::npos ? "joining"
                                                                        : "downloading";
        endRun();
        // A join cut short leaves the first part grown by copies of the others: never more than the file.
        const long long kept = std::min(keptBytes(folder), size);
        const size_t asked = service().requests(qxtest::kServedInstallerPath).size();

        startAndInstall();
        ASSERT_TRUE(qxtest::pumpUntil([&] { return emulatorStarts() >= round; }, 120000)) << run().log();
        EXPECT_EQ(run().waitExit(30000), 0) << run().log();
        EXPECT_TRUE(qxtest::readFile(folder + qxtest::kCachedInstallerName) == original) << "byte-identical\n" << run().log();

        const auto requests = service().requests(qxtest::kServedInstallerPath);
        long long requested = 0;
        for (size_t i = asked; i < requests.size(); ++i) requested += askedBytes(requests[i], size);
        // A part under the resume minimum is fetched again whole, and counts here.
        const long long again = requested - (size - kept);
        qxtest::soakLine("kill and resume", std::to_string(round) + "|" + std::to_string(delay) + " ms|" + phase + "|kept " +
                                                mib(kept) + "|asked after restart " + mib(requested) +
                                                "|fetched again " + mib(again > 0 ? again : 0));
        endRun();
        standIns.endPrograms();  // a running emulator would make the next start ask about it
    }
}

}  // namespace
