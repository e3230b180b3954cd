// The exit in each slow phase: the model, the reporter and the background jobs end within five seconds, no thread ended by force, the events kept.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "model/InstallerRecordStore.h"
#include "model/InstallerSignature.h"
#include "model/MachineProbes.h"
#include "model/PlayerConfig.h"
#include "model/WJDownloaderModel.h"
#include "net/SegmentedDownload.h"
#include "net/ServiceAddresses.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "report/UnsentReportFile.h"
#include "report/UnsentReports.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "utility/AsyncJobs.h"
#include "utility/BlockPace.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/WorkerThread.h"
#include "utility/ustring.h"

namespace {

using qxtest::MakerService;

std::wstring wide(const std::string& text) { return utility::fromUtf8(text); }

constexpr uint32_t kMiB = 1048576;
// A version of this test's own, so that the verified installers' record of its name is this test's alone.
constexpr wchar_t kVersion[] = L"0900029901";

// The seams' state. A slow disk: each block of a pass counts and takes its time. A blocked step waits for
// the end of the test, whatever stop comes: a revocation address that never answers, a broken WMI service.
std::atomic<int> g_joinWindows{0};
std::atomic<int> g_hashBlocks{0};
std::atomic<DWORD> g_joinPaceMs{0};
std::atomic<DWORD> g_hashPaceMs{0};
std::atomic<bool> g_trustEntered{false};
std::atomic<bool> g_boardEntered{false};
HANDLE g_release = nullptr;
// Set once the reporter has shut down: the log upload's report waits for it, so that it comes late.
HANDLE g_reporterDown = nullptr;

void slowDisk(const char* pass) {
    if (std::strcmp(pass, "join") == 0) {
        ++g_joinWindows;
        ::Sleep(g_joinPaceMs.load());
    } else if (std::strcmp(pass, "sha256") == 0) {
        ++g_hashBlocks;
        ::Sleep(g_hashPaceMs.load());
    } else if (std::strcmp(pass, "log upload") == 0) {
        ::WaitForSingleObject(g_reporterDown, 10000);
    }
}

LONG trustThatNeverAnswers(HANDLE, const wchar_t*, std::wstring&) {
    g_trustEntered = true;
    ::WaitForSingleObject(g_release, INFINITE);
    return static_cast<LONG>(TRUST_E_NOSIGNATURE);
}

int boardQueryThatNeverReturns(int, std::vector<std::wstring>&, int, const std::atomic<bool>*) {
    g_boardEntered = true;
    ::WaitForSingleObject(g_release, INFINITE);
    return -3;
}

enum class Phase { Join, Hash, SignatureCheck, BoardProbe, LogUpload };

struct Row {
    const char* name;
    Phase phase;
    // What the exit's log shows of the step that was ended, and an event besides the start's that the
    // phase reports (empty when none).
    const wchar_t* stoppedLine;
    const char* extraEvent;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ProcessExit : public qxtest::ServiceTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        qxtest::ServiceTest::SetUp();
        UiTaskDispatcher::create();
        g_release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        g_reporterDown = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        utility::setBlockPace(&slowDisk);
        // A space of the service of this test's own: its collection service takes every batch and never
        // answers, so that what the exit could not send must be in the unsent file; the log upload's
        // address is there too.
        m_space = MakerService::testSpace();
        ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable, wide(service().httpsUrl(m_space)).c_str()));
        ASSERT_TRUE(service().setFault(m_space + "/collection/biz/upload", R"({"stall":60})"));
        m_openId = wide(MakerService::uniquePath("openid").substr(1));
        const std::wstring reports = dir.file(L"reports");
        ASSERT_TRUE(::CreateDirectoryW(reports.c_str(), nullptr));
        m_unsent = UnsentReportFile(reports + L"\\", reports + L"\\downloader", L"unsent_reports.dat");
        QXReporter::instance().setUnsentFile(m_unsent);
        QXReporter::instance().init(m_openId, L"device-0123456789-0123456789-0123");
        QXReporter::instance().report(events::kStartDownload);
        model.installPath = dir.file(L"install") + L"\\";
        forgetInstallerRecord(L"qxinst_" + std::wstring(kVersion) + L".exe");
        ASSERT_TRUE(::CreateDirectoryW(model.installPath.c_str(), nullptr));
    }
    void TearDown() override {
        // The blocked steps end now, so that no thread of theirs is left when the process ends.
        ::SetEvent(g_release);
        ::SetEvent(g_reporterDown);
        model.waitForPlayerDownload();
        waitForDetachedJobs(10000);
        ::Sleep(200);  // an abandoned signature check lets go of its copy of the file
        setTrustCall(nullptr);
        setBoardQuery(nullptr);
        utility::setBlockPace(nullptr);
        ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr);
    }

    // The installer at a path of its own on the service, and in the install folder as the complete parts
    // an earlier run left, with the record that they belong to it and the remembered segment count: the
    // download goes from its size probe straight to the join.
    void placeFinishedParts(const std::string& bytes, bool sparse) {
        const std::wstring served = dir.file(L"served.exe");
        if (sparse) {
            ASSERT_TRUE(sizedFile(served, bytes.size()));
        } else {
            ASSERT_TRUE(qxtest::writeFile(served, bytes));
        }
        const std::string path = MakerService::uniquePath("qxinst.exe");
        ASSERT_TRUE(service().setRoute(path, "{\"file\":" + qxtest::jsonString(qxtest::unixPathOf(served)) + "}"));
        PlayerConfig config;
        config.version = kVersion;
        config.downloadUrl = config.spareUrl = wide(service().httpUrl(path));
        model.setPlayerConfig(config);
        const std::wstring target = model.getInstallerFilePath();
        const auto layout = qxseg::segmentLayout(static_cast<uint32_t>(bytes.size()), 2);
        ASSERT_EQ(layout.size(), 2u);
        for (size_t i = 0; i < layout.size(); ++i) {
            const std::wstring part = qxseg::partPath(target, static_cast<int>(i));
            const size_t length = layout[i].end - layout[i].start + 1;
            if (sparse) {
                ASSERT_TRUE(sizedFile(part, length));
            } else {
                ASSERT_TRUE(qxtest::writeFile(part, bytes.substr(layout[i].start, length)));
            }
        }
        const qxseg::PartsOrigin origin = {static_cast<uint32_t>(bytes.size()), 2, ""};
        ASSERT_TRUE(qxtest::writeFile(qxseg::partsRecordPath(target), qxseg::formatPartsOrigin(origin)));
        ASSERT_TRUE(::WritePrivateProfileStringW(L"setting", L"threadcount", L"2",
                                                 (model.installPath + L"th_count_" + kVersion + L".ini").c_str()));
    }
    // A file of that size without writing its bytes (the host's file system keeps it as a hole).
    static bool sizedFile(const std::wstring& path, size_t size) {
        utility::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        return file.valid() && ::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.get());
    }
    static bool waitFor(const std::atomic<bool>& flag) {
        return qxtest::pumpUntil([&flag] { return flag.load(); }, 60000);
    }
    static bool waitForCount(const std::atomic<int>& count, int at) {
        return qxtest::pumpUntil([&count, at] { return count.load() >= at; }, 60000);
    }

    qxtest::TempDir dir;
    WJDownloaderModel model;
    std::string m_space;
    std::wstring m_openId;
    UnsentReportFile m_unsent;
};

// The window has closed during the phase: what follows is the exit as the orchestrator's shutdown and
// wWinMain take it, timed from the model's clean-up to the end of the wait for the background jobs.
TEST_P(ProcessExit, EndsWithinFiveSecondsWithoutEndingAThreadByForce) {
    const Row& row = GetParam();
    qxtest::LogCapture log;
    switch (row.phase) {
        case Phase::Join:
            // 256 MiB on a disk that takes 200 ms per 8 MiB window: appending the second half alone would
            // take more than three seconds.
            g_joinPaceMs = 200;
            placeFinishedParts(std::string(256 * kMiB, '\0'), true);
            model.startDownloadPlayerEx();
            ASSERT_TRUE(waitForCount(g_joinWindows, 1)) << "the join has begun";
            break;
        case Phase::Hash:
            // The signed stand-in installer, hashed at 50 ms per 64 KiB block: seven seconds for all of it.
            g_hashPaceMs = 50;
            placeFinishedParts(qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe")), false);
            model.startDownloadPlayerEx();
            ASSERT_TRUE(waitForCount(g_hashBlocks, 1)) << "the hash has begun";
            break;
        case Phase::SignatureCheck:
            setTrustCall(&trustThatNeverAnswers);
            placeFinishedParts(qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe")), false);
            model.startDownloadPlayerEx();
            ASSERT_TRUE(waitFor(g_trustEntered)) << "the signature check has begun";
            break;
        case Phase::BoardProbe:
            setBoardQuery(&boardQueryThatNeverReturns);
            probeVirtualisation([](const VirtualisationResult&) {}, nullptr, &model.stopFlag());
            ASSERT_TRUE(waitFor(g_boardEntered)) << "the board query has begun";
            break;
        case Phase::LogUpload: {
            // The upload address trickles its answer, a byte a second: never quite silent, never done.
            const std::string grant = m_space + "/ruv/oss/ruv/error-log-temporary-upload-url";
            ASSERT_TRUE(service().setFault(grant, R"({"rate":1})"));
            model.reportDownloadFail(L"-300_0");
            ASSERT_TRUE(service().waitForRequests(grant, 1)) << "the upload has begun";
            break;
        }
    }
    ::Sleep(300);  // inside the step

    const unsigned long terminated = WorkerThread::forcedTerminations();
    const DWORD begin = ::GetTickCount();
    model.clear();
    QXReporter::instance().shutdown();
    ::SetEvent(g_reporterDown);
    const bool jobsEnded = waitForDetachedJobs(kDetachedJobsExitWaitMs);
    const DWORD took = ::GetTickCount() - begin;

    EXPECT_LT(took, 5000u) << row.name;
    EXPECT_EQ(WorkerThread::forcedTerminations(), terminated) << row.name;
    EXPECT_FALSE(log.has(L"thread terminated after")) << row.name;
    EXPECT_TRUE(log.has(row.stoppedLine)) << row.name;
    // Only the query that never returns is left behind; it holds nothing of anyone else's.
    EXPECT_EQ(jobsEnded, row.phase != Phase::BoardProbe) << row.name;
    if (row.phase == Phase::Join || row.phase == Phase::Hash || row.phase == Phase::SignatureCheck) {
        std::wstring record;
        EXPECT_FALSE(readInstallerRecord(L"qxinst_" + std::wstring(kVersion) + L".exe", record))
            << row.name << ": nothing is recorded, so the next run takes nothing of it";
        EXPECT_FALSE(log.has(L"download finished")) << row.name << ": a stopped run tells nobody";
    }
    if (row.phase == Phase::LogUpload) {
        EXPECT_TRUE(log.has(L"QXReporter::report|reported after shutdown, kept:")) << "the upload reported late";
    }
    if (row.phase == Phase::Join) {
        EXPECT_FALSE(qxtest::fileExists(model.getInstallerFilePath())) << "no target before the join is whole";
    }

    std::vector<std::string> kept;
    ASSERT_TRUE(unsentreports::decode(qxtest::readFile(m_unsent.path()), kept)) << row.name;
    std::vector<std::string> keys;
    for (const std::string& record : kept) {
        if (record.find("\"openid\":\"" + utility::toUtf8(m_openId) + "\"") == std::string::npos) continue;
        const size_t at = record.find("\"eventKey\":\"");
        if (at != std::string::npos) keys.push_back(record.substr(at + 12, record.find('"', at + 12) - at - 12));
    }
    std::vector<std::string> expected = {"start_download"};
    if (row.phase != Phase::BoardProbe && row.phase != Phase::LogUpload) {
        expected.push_back("downloader_start_install_success");
    }
    if (*row.extraEvent != '\0') expected.push_back(row.extraEvent);
    EXPECT_EQ(keys, expected) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProcessExit,
    ::testing::Values(Row{"join", Phase::Join, L"join stopped", ""},
                      Row{"hash", Phase::Hash, L"installer hash stopped", ""},
                      Row{"signature_check", Phase::SignatureCheck, L"sign check stopped", ""},
                      Row{"board_probe", Phase::BoardProbe, L"background jobs still running: 1", ""},
                      Row{"log_upload", Phase::LogUpload, L"QXOSSUploadHelper::uploadFile|sucess 0", "download_fail"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
