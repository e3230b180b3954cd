// The product ended abruptly at seeded moments of its download (and of the join that ends it), then
// started again: every restart ends in the byte-identical installer, installed once, fetching again no
// more of a segment than the resume minimum, and nothing when the download had finished.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "net/SegmentedDownload.h"
#include "support/product_flow.h"
#include "support/soak_plan.h"
#include "support/test_support.h"
#include "tools/standins/standin_contract.h"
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

// A part file shorter than this is not resumed: the restart fetches it again whole.
constexpr long long kResumeMinimum = 4 * 1024 * 1024;

// The range a request asked for, when it asked for one.
bool rangeOf(const qxtest::ServiceRequest& request, long long size, long long& first, long long& last) {
    for (const std::string& range : request.header("Range")) {
        if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) == 2) return true;
        if (std::sscanf(range.c_str(), "bytes=%lld-", &first) == 1) {
            last = size - 1;
            return true;
        }
    }
    return false;
}

// Bytes that a restart fetched again although the killed run had them in a part file: per request,
// from its first byte up to where the segment's part file ended. The layout is the one (1 to 4
// segments) whose ends every request's range ends on; a request that fits none is reported.
struct Refetch {
    long long worst = 0;    // the most that one segment's request fetched again
    std::string unmatched;  // a range that fits no layout
};
Refetch refetchPerSegment(const std::vector<qxtest::ServiceRequest>& requests, size_t from, long long size,
                          const std::vector<long long>& partSizes) {
    std::vector<std::pair<long long, long long>> ranges;
    for (size_t i = from; i < requests.size(); ++i) {
        long long first = 0, last = 0;
        if (requests[i].method == "HEAD") continue;
        if (!rangeOf(requests[i], size, first, last)) {
            ranges.push_back({0, size - 1});  // a whole-file GET: one segment's worth from 0
            continue;
        }
        if (first == 0 && last == 0) continue;  // the size probe
        ranges.push_back({first, last});
    }
    Refetch result;
    for (int count = 1; count <= 4; ++count) {
        const auto layout = qxseg::segmentLayout(static_cast<uint32_t>(size), count);
        bool fits = true;
        long long worst = 0;
        for (const auto& range : ranges) {
            auto segment = std::find_if(layout.begin(), layout.end(),
                                        [&](const qxseg::SegmentRange& s) { return s.end == range.second; });
            if (segment == layout.end() || range.first < segment->start) {
                fits = false;
                break;
            }
            const size_t index = static_cast<size_t>(segment - layout.begin());
            const long long segmentLength = static_cast<long long>(segment->end) - segment->start + 1;
            const long long kept = index < partSizes.size() ? std::min(partSizes[index], segmentLength) : 0;
            worst = std::max(worst, static_cast<long long>(segment->start) + kept - range.first);
        }
        if (fits) {
            result.worst = worst;
            return result;
        }
    }
    for (const auto& range : ranges) result.unmatched += std::to_string(range.first) + "-" + std::to_string(range.second) + " ";
    return result;
}

// Installers whose start is in the journal and whose end is not: still running.
size_t installersRunning(const qxtest::Journal& records) {
    size_t running = 0;
    for (const auto* start : records.all("start")) {
        if (qxtest::textOf(*start, "program").compare(0, 6, "qxinst") != 0) continue;
        if (records.first("end", static_cast<DWORD>(qxtest::numberOf(*start, "pid"))) == nullptr) ++running;
    }
    return running;
}

size_t countOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

std::string mib(long long bytes) {
    char text[32] = {};
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / kMiB);
    return text;
}

class SoakKillResume : public qxtest::ProductFlow {
protected:
    size_t emulatorStarts() const { return qxtest::emulatorStarts(qxtest::Journal(standIns.journalPath)).size(); }
    size_t installerStarts() const {
        size_t installers = 0;
        const qxtest::Journal records(standIns.journalPath);  // the records point into it
        for (const auto* start : records.all("start")) {
            if (qxtest::textOf(*start, "program").compare(0, 6, "qxinst") == 0) ++installers;
        }
        return installers;
    }
};

// When a round's kill comes: a seeded moment after the download began, or three moments that a moment
// measured from the download's start hits only by chance: a part file just past the resume minimum
// (the only parts a restart must keep, with 4.5 MiB segments), the installer running, the emulator started.
enum class KillAt { Delay, PartPastResumeMinimum, InstallerRuns, EmulatorStarted };

long long fileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

TEST_F(SoakKillResume, EveryRestartEndsInTheByteIdenticalInstaller) {
    const qxtest::SoakPlan& plan = qxtest::soakPlan();
    qxtest::SeededRandom random(plan.seed ^ 0x4B494C4Cu);
    const std::string original = qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe"));
    const long long size = static_cast<long long>(original.size());
    const size_t seeded = plan.count(20, 2);

    const KillAt fixed[] = {KillAt::PartPastResumeMinimum, KillAt::InstallerRuns, KillAt::EmulatorStarted};
    for (size_t round = 1; round <= seeded + 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const KillAt at = round <= seeded ? KillAt::Delay : fixed[round - seeded - 1];
        rememberFolder(dir.file(L"round " + std::to_wstring(round) + L"\\"));
        // An installer killed with its run goes on for a while: long enough to post into the restart.
        qxtest::ScopedEnvironment installerMs(standin::kRunMsVariable, at == KillAt::InstallerRuns ? L"3000" : L"300");
        const size_t installersBefore = installerStarts(), emulatorsBefore = emulatorStarts();
        startAndInstall();
        ASSERT_TRUE(run().waitForLog("multi download start", 30000)) << run().log();
        // Two connections at 1 MiB/s each fetch the installer in about 4.5 s: the moments spread over
        // the download, its end and the join.
        DWORD delay = 0;
        if (at == KillAt::Delay) {
            delay = 200 + random.below(4800);
            ::Sleep(delay);
        } else if (at == KillAt::PartPastResumeMinimum) {
            ASSERT_TRUE(qxtest::pumpUntil(
                [&] {
                    for (int part = 0; part < 4; ++part) {
                        const std::wstring name = folder + qxtest::kCachedInstallerName + L".part" + std::to_wstring(part);
                        if (fileSize(name) > kResumeMinimum) return true;
                    }
                    return false;
                },
                120000))
                << run().log();
        } else if (at == KillAt::InstallerRuns) {
            ASSERT_TRUE(qxtest::pumpUntil([&] { return installerStarts() > installersBefore; }, 120000)) << run().log();
        } else {
            ASSERT_TRUE(qxtest::pumpUntil([&] { return emulatorStarts() > emulatorsBefore; }, 120000)) << run().log();
        }
        const std::string before = run().log();
        ASSERT_TRUE(run().kill());
        const char* phase = at == KillAt::PartPastResumeMinimum     ? "part past the resume minimum"
                            : at == KillAt::InstallerRuns             ? "installer running"
                            : at == KillAt::EmulatorStarted         ? "emulator started"
                            : before.find("install player param") != std::string::npos ? "installing"
                            : before.find("download finished") != std::string::npos    ? "after the download"
                            : before.find("join") != std::string::npos                 ? "joining"
                                                                                        : "downloading";
        endRun();
        // What the killed run left running: an emulator is ended here, an installer goes on into the restart.
        const size_t emulatorsLeft = qxtest::endEmulatorsLeftRunning();
        const size_t installersLeft = installersRunning(qxtest::Journal(standIns.journalPath));
        qxtest::ScopedEnvironment restartInstallerMs(standin::kRunMsVariable, L"300");
        // A join cut short leaves the first part grown by copies of the others: never more than the file.
        const long long kept = std::min(keptBytes(folder), size);
        std::vector<long long> partSizes;
        for (int part = 0; part < 4; ++part) {
            const std::string bytes = qxtest::readFile(folder + qxtest::kCachedInstallerName + L".part" + std::to_wstring(part));
            partSizes.push_back(static_cast<long long>(bytes.size()));
        }
        const bool downloaded = before.find("download finished, success = 1") != std::string::npos;
        const size_t asked = service().requests(qxtest::kServedInstallerPath).size();
        // Counted from here: every emulator of the killed run is gone and its start is in the journal.
        const size_t startsBefore = emulatorStarts();

        startAndInstall();
        ASSERT_TRUE(qxtest::pumpUntil([&] { return emulatorStarts() > startsBefore; }, 120000)) << run().log();
        EXPECT_EQ(run().waitExit(30000), 0) << run().log();
        EXPECT_EQ(emulatorStarts(), startsBefore + 1) << "one start of the emulator by this restart";
        EXPECT_TRUE(qxtest::readFile(folder + qxtest::kCachedInstallerName) == original) << "byte-identical\n" << run().log();
        const std::string restartLog = run().log();
        const size_t ignored = countOf(restartLog, "ignored, no installer of this run is running");
        // Before its own install step the restart has no installer: nothing an installer says counts.
        const std::string beforeOwnInstall = restartLog.substr(0, restartLog.find("install player param"));
        for (const char* handled : {"install progress:", "install sucess", "install error"}) {
            EXPECT_EQ(beforeOwnInstall.find(handled), std::string::npos) << handled << "\n" << restartLog;
        }

        const auto requests = service().requests(qxtest::kServedInstallerPath);
        long long requested = 0;
        for (size_t i = asked; i < requests.size(); ++i) requested += askedBytes(requests[i], size);
        // A part under the resume minimum is fetched again whole, and counts here.
        const long long again = requested - (size - kept);
        if (downloaded) {
            EXPECT_EQ(requests.size(), asked) << "the finished installer is used as it is\n" << run().log();
        } else {
            const Refetch refetch = refetchPerSegment(requests, asked, size, partSizes);
            EXPECT_EQ(refetch.unmatched, "") << "ranges that fit no segment layout";
            EXPECT_LE(refetch.worst, kResumeMinimum) << "a segment fetched again beyond the resume minimum";
        }
        const std::string when = at == KillAt::Delay ? std::to_string(delay) + " ms" : "at once";
        qxtest::soakLine("kill and resume", std::to_string(round) + "|" + when + "|" + phase + "|kept " + mib(kept) +
                                                "|asked after restart " + mib(requested) + "|fetched again " +
                                                mib(again > 0 ? again : 0) + "|emulators left " +
                                                std::to_string(emulatorsLeft) + "|installers left " +
                                                std::to_string(installersLeft) + "|installer messages ignored " +
                                                std::to_string(ignored));
        endRun();
        standIns.endPrograms();  // a running emulator would make the next start ask about it
    }
}

}  // namespace
