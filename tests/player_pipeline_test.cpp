// The player download pipeline against the stand-in service: cache, four transfers, signature, notifications.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/ProductProfile.h"
#include "model/InstallerRecord.h"
#include "model/InstallerRecordStore.h"
#include "model/InstallerSignature.h"
#include "model/PublisherSettings.h"
#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "report/QXReporter.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/product_run.h"
#include "support/reports.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "tools/standins/standin_contract.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/ustring.h"

namespace {

using qxtest::MakerService;

std::wstring wide(const std::string& text) { return utility::fromUtf8(text); }

// ---- the signature check ----

TEST(InstallerSignatureRules, OnlyANameOfTheListIsAnAllowedPublisher) {
    struct Row {
        const wchar_t* signer;
        const wchar_t* list;
        bool allowed;
    };
    const Row rows[] = {
        {L"Maker Ltd.", L"Maker Ltd.", true},
        {L"Maker Ltd.", L"Old Maker|Maker Ltd.", true},
        {L"Maker Ltd.", L"Maker Ltd.|", true},
        {L"Maker", L"Maker Ltd.", false},           // a prefix is not the name
        {L"Maker Ltd. X", L"Maker Ltd.", false},
        {L"maker ltd.", L"Maker Ltd.", false},      // the certificate's spelling exactly
        {L"", L"Maker Ltd.||x", false},             // an empty signer never matches an empty entry
        {L"Maker Ltd.", L"", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(publisherAllowed(row.signer, row.list), row.allowed) << qxtest::utf8(row.signer) << " in "
                                                                      << qxtest::utf8(row.list);
    }
}

// The build's test signing uses the development publisher: the maker's copy passes, the other
// publisher's copy (whose chain Wine trusts just as well) does not.
TEST(InstallerSignature, AcceptsOnlyTheMakersValidSignature) {
    struct Row {
        const wchar_t* file;
        SignatureVerdict verdict;
    };
    const Row rows[] = {
        {L"qxinst_signed.exe", SignatureVerdict::Accepted},
        {L"qxinst_other.exe", SignatureVerdict::WrongPublisher},
        {L"qxinst_unsigned.exe", SignatureVerdict::Untrusted},
        {L"qxinst_tampered.exe", SignatureVerdict::Untrusted},
        {L"no such installer.exe", SignatureVerdict::Unreadable},
    };
    for (const Row& row : rows) {
        const SignatureCheck check = checkInstallerSignature(qxtest::signingFile(row.file), kAllowedPublishers);
        EXPECT_EQ(check.verdict, row.verdict) << qxtest::utf8(row.file) << " 0x" << std::hex << check.trustStatus;
    }
    EXPECT_EQ(checkInstallerSignature(qxtest::signingFile(L"qxinst_other.exe"), kAllowedPublishers).signer,
              L"Other Software Ltd.");
}

// A file that someone holds open for writing is not checked: what was checked could change under it.
// While the check's own hold lasts, nobody can write, rename or delete the file.
TEST(InstallerSignature, TheCheckedFileCannotChangeWhileItIsHeld) {
    qxtest::TempDir dir;
    const std::wstring file = dir.file(L"qxinst_9.exe");
    ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_signed.exe").c_str(), file.c_str(), FALSE));
    {
        utility::UniqueHandle writer(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer.valid());
        EXPECT_EQ(checkInstallerSignature(file, kAllowedPublishers).verdict, SignatureVerdict::Unreadable);
    }
    VerifiedInstaller held;
    ASSERT_TRUE(held.open(file, kAllowedPublishers).accepted());
    EXPECT_TRUE(held.held());
    utility::UniqueHandle writer(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                               FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer.valid());
    EXPECT_FALSE(::MoveFileExW(file.c_str(), dir.file(L"moved.exe").c_str(), 0));
    EXPECT_FALSE(::DeleteFileW(file.c_str()));
    held.release();
    EXPECT_TRUE(::DeleteFileW(file.c_str()));
}

// Every handle and buffer of the check is let go, on the way that accepts and on each way that refuses.
TEST(InstallerSignature, EveryPathReleasesWhatItOpened) {
    const wchar_t* files[] = {L"qxinst_signed.exe", L"qxinst_other.exe", L"qxinst_unsigned.exe",
                              L"qxinst_tampered.exe", L"missing.exe"};
    for (const wchar_t* f : files) checkInstallerSignature(qxtest::signingFile(f), kAllowedPublishers);  // warm-up
    const DWORD handles = qxtest::handleCount();
    for (int i = 0; i < 40; ++i) {
        for (const wchar_t* f : files) checkInstallerSignature(qxtest::signingFile(f), kAllowedPublishers);
    }
    EXPECT_LE(qxtest::handleCount(), handles + 5) << "handles before: " << handles;
}

// A file with a second name could be written through the name the check does not hold.
TEST(InstallerSignature, ALinkedInstallerIsRefused) {
    qxtest::TempDir dir;
    const std::wstring file = dir.file(L"qxinst_9.exe");
    ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_signed.exe").c_str(), file.c_str(), FALSE));
    ASSERT_TRUE(::CreateHardLinkW(dir.file(L"second name.exe").c_str(), file.c_str(), nullptr));
    EXPECT_EQ(checkInstallerSignature(file, kAllowedPublishers).verdict, SignatureVerdict::Linked);
    ASSERT_TRUE(::DeleteFileW(dir.file(L"second name.exe").c_str()));
    EXPECT_EQ(checkInstallerSignature(file, kAllowedPublishers).verdict, SignatureVerdict::Accepted);
}

TEST(InstallerRecordRules, ARecordMatchesOnlyItsOwnSizeAndDigest) {
    const std::string digest(64, 'a');
    const std::wstring wideDigest(64, L'a');
    struct Row {
        std::wstring record;
        uint64_t size;
        std::string sha256;
        bool matches;
    };
    const Row rows[] = {
        {L"9441277 " + wideDigest, 9441277, digest, true},
        {L"18446744073709551615 " + wideDigest, UINT64_MAX, digest, true},  // sizes past 32 bits
        {L"9441276 " + wideDigest, 9441277, digest, false},                  // another size
        {L"9441277 " + wideDigest, 9441277, std::string(63, 'a') + "b", false},
        {L"9441277 " + std::wstring(64, L'A'), 9441277, std::string(64, 'A'), false},  // lower case only
        {L"9441277 " + wideDigest + L" ", 9441277, digest, false},                     // nothing after it
        {L"9441277  " + wideDigest.substr(1), 9441277, digest, false},           // two spaces
        {L" " + wideDigest, 0, digest, false},                                   // no size
        {L"-1 " + wideDigest, UINT64_MAX, digest, false},
        {L"18446744073709551616 " + wideDigest, 0, digest, false},               // overflow
        {L"", 0, "", false},
        {L"0 " + wideDigest, 0, "", false},                                      // the file was not hashed
    };
    for (const Row& row : rows) {
        InstallerFingerprint file;
        file.size = row.size;
        file.sha256 = row.sha256;
        EXPECT_EQ(fingerprintMatchesRecord(file, row.record), row.matches) << qxtest::utf8(row.record);
    }
    InstallerFingerprint written;
    written.size = 5000000000ULL;
    written.sha256 = digest;
    InstallerFingerprint read;
    ASSERT_TRUE(parseInstallerRecord(formatInstallerRecord(written), read));
    EXPECT_EQ(read.size, written.size);
    EXPECT_EQ(read.sha256, written.sha256);
    EXPECT_EQ(formatInstallerRecord(written), L"5000000000 " + wideDigest);
}

// ---- the pipeline ----

// The model with the seam between the join and the record open to the test.
class JoinSeamModel : public WJDownloaderModel {
public:
    std::function<void(const std::wstring&)> onJoined;

private:
    void _onInstallerJoined(const std::wstring& file) override {
        if (onJoined) onJoined(file);
    }
};

// One model with an install folder of its own, notifications counted on the thread they arrive on,
// and the reporter and log upload pointed at the stand-in service.
class PlayerPipeline : public qxtest::ServiceTest {
protected:
    void SetUp() override {
        qxtest::ServiceTest::SetUp();
        UiTaskDispatcher::create();
        m_uiThread = ::GetCurrentThreadId();
        ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable, wide(service().httpsUrl("")).c_str()));
        m_openId = wide(MakerService::uniquePath("openid").substr(1));
        QXReporter::instance().init(m_openId, L"device-0123456789-0123456789-0123");
        model.installPath = dir.path() + L"\\";
        model.onPlayerDownloaded = [this] { note(downloaded); };
        model.onPlayerDownloadFailed = [this] { note(failed); };
        model.onPlayerProgress = [this](int percent, int done, int total) {
            progress.emplace_back(percent, done, total);
            if (::GetCurrentThreadId() != m_uiThread) ++offThread;
            rememberedWhileDownloading = ProductProfile::instance().loadRememberedPath();
        };
    }
    void TearDown() override {
        model.clear();
        ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr);
    }
    void note(int& counter) {
        ++counter;
        if (::GetCurrentThreadId() != m_uiThread) ++offThread;
    }

    // An address that serves one of the build's test-signed installers, and one that answers 404.
    std::string serveInstaller(const char* signingName) {
        const std::string path = MakerService::uniquePath("qxinst.exe");
        EXPECT_TRUE(service().setRoute(path, "{\"file\":" + qxtest::jsonString(std::string(QX_SIGNING_DIR) + "/" +
                                                                              signingName) + "}"));
        return path;
    }
    std::string missing() { return MakerService::uniquePath("missing.exe"); }
    // WinINet's segments carry a form Content-Type and libcurl's do not: this makes only WinINet fail.
    void refuseWinInet(const std::string& path) {
        EXPECT_TRUE(service().setFault("GET " + path,
                                       "{\"status\":500,\"if_header\":[\"Content-Type\",\"x-www-form-urlencoded\"]}"));
    }
    void configure(const std::string& download, const std::string& spare, const std::wstring& version = L"0900020302") {
        PlayerConfig config;
        config.version = version;
        config.downloadUrl = wide(service().httpUrl(download));
        config.spareUrl = wide(service().httpUrl(spare));
        model.setPlayerConfig(config);
    }
    // Runs the message loop until the run has told its outcome, and a little longer, so that a second
    // notification would be seen too.
    bool runToOutcome(DWORD ms = 120000) {
        const bool told = qxtest::pumpUntil([this] { return downloaded + failed > 0; }, ms);
        qxtest::pumpUntil([] { return false; }, 500);
        return told;
    }
    std::string installerBytes() { return qxtest::readFile(model.getInstallerFilePath()); }
    static std::string signingBytes(const wchar_t* name) { return qxtest::readFile(qxtest::signingFile(name)); }

    // The requests to both addresses in the order received, as runs of "STACK address": WinINet asks
    // with "Pragma: no-cache" (its no-cache flag), libcurl without.
    std::vector<std::string> phases(const std::string& download, const std::string& spare) {
        std::vector<std::pair<long long, std::string>> timeline;
        for (const std::string& path : {download, spare}) {
            for (const auto& r : service().requests(path)) {
                const std::string stack = r.header("Pragma").empty() ? "curl" : "inet";
                timeline.emplace_back(r.sequence, stack + (path == download ? " download" : " spare"));
            }
        }
        std::sort(timeline.begin(), timeline.end());
        std::vector<std::string> runs;
        for (const auto& entry : timeline) {
            if (runs.empty() || runs.back() != entry.second) runs.push_back(entry.second);
        }
        return runs;
    }
    // The reasons of this test's "download_fail" reports, oldest first, once at least count were sent.
    std::vector<std::string> failureReasons(size_t count = 1) {
        std::vector<std::string> reasons;
        for (const auto& event : qxtest::waitForEvents(utility::toUtf8(m_openId), "download_fail", count)) {
            reasons.push_back(event.property("failure_reason"));
        }
        return reasons;
    }

    qxtest::TempDir dir;
    JoinSeamModel model;
    int downloaded = 0, failed = 0, offThread = 0;
    std::vector<std::tuple<int, int, int>> progress;
    std::wstring rememberedWhileDownloading;
    DWORD m_uiThread = 0;
    std::wstring m_openId;
};

TEST_F(PlayerPipeline, AValidCachedInstallerIsUsedWithoutAskingAnyServer) {
    const std::string download = serveInstaller("qxinst_signed.exe"), spare = serveInstaller("qxinst_signed.exe");
    configure(download, spare);
    ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_signed.exe").c_str(), model.getInstallerFilePath().c_str(),
                            FALSE));
    // As an earlier elevated run that downloaded and verified it left it.
    ASSERT_TRUE(recordDownloadedInstaller(model.getInstallerFilePath(), kAllowedPublishers).accepted());
    qxtest::LogCapture log;
    model.startDownloadPlayerEx();
    EXPECT_EQ(downloaded, 1) << "raised at once, on this thread";
    EXPECT_EQ(model.installState, 1);
    runToOutcome(1000);
    EXPECT_EQ(downloaded, 1);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(service().requests(download).empty());
    EXPECT_TRUE(service().requests(spare).empty());
    EXPECT_TRUE(log.has(L"WJDownloaderModel::realDownloadPlayer|installer has downloaded"));
    EXPECT_TRUE(log.has(L"WJDownloaderModel::realDownloadPlayer|file sign ok"));
    EXPECT_FALSE(log.has(L"_threadDownloadPlayer by ie")) << "no download thread";
}

TEST_F(PlayerPipeline, ACachedInstallerThatFailsItsCheckIsDeletedAndDownloadedAgain) {
    for (const wchar_t* cached : {L"qxinst_unsigned.exe", L"qxinst_tampered.exe", L"qxinst_other.exe"}) {
        SCOPED_TRACE(qxtest::utf8(cached));
        downloaded = failed = 0;
        const std::string download = serveInstaller("qxinst_signed.exe");
        configure(download, missing());
        ASSERT_TRUE(::CopyFileW(qxtest::signingFile(cached).c_str(), model.getInstallerFilePath().c_str(), FALSE));
        qxtest::LogCapture log;
        model.startDownloadPlayerEx();
        ASSERT_TRUE(runToOutcome());
        EXPECT_EQ(downloaded, 1);
        EXPECT_EQ(failed, 0);
        EXPECT_TRUE(installerBytes() == signingBytes(L"qxinst_signed.exe"));
        EXPECT_FALSE(log.has(L"file sign ok"));
        EXPECT_FALSE(service().requests(download).empty());
        model.waitForPlayerDownload();
        ::DeleteFileW(model.getInstallerFilePath().c_str());
    }
    EXPECT_EQ(offThread, 0);
}

// The install folder is anyone's: a file under the installer's name is used only when it is the very file
// an earlier run downloaded and recorded. Anything else signed by the maker goes and is downloaded afresh,
// and the fresh download is what is recorded then.
TEST_F(PlayerPipeline, OnlyTheRecordedInstallerIsTakenFromTheFolder) {
    struct Row {
        const char* what;
        const wchar_t* planted;
        bool recordedBefore;  // an earlier run recorded the right installer under this name
        bool used;
    };
    const Row rows[] = {
        {"another version signed by the maker", L"qxinst_previous.exe", true, false},
        {"another program of the maker renamed", L"maker\\wjconsole.exe", true, false},
        {"the right installer recorded by an earlier run", L"qxinst_signed.exe", true, true},
        {"the right installer not recorded", L"qxinst_signed.exe", false, false},
    };
    const std::wstring right = qxtest::signingFile(L"qxinst_signed.exe");
    // The service has another build of the maker's installer than the one recorded earlier, so that the
    // record after a download can only name it if this run wrote it.
    const std::wstring served = qxtest::signingFile(L"qxinst_previous.exe");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        downloaded = failed = 0;
        const std::string download = serveInstaller("qxinst_previous.exe");
        configure(download, missing(), L"0900020777");
        const std::wstring path = model.getInstallerFilePath();
        const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
        ASSERT_TRUE(forgetInstallerRecord(name));
        if (row.recordedBefore) {
            ASSERT_TRUE(::CopyFileW(right.c_str(), path.c_str(), FALSE));
            ASSERT_TRUE(recordDownloadedInstaller(path, kAllowedPublishers).accepted());
        }
        ASSERT_TRUE(::CopyFileW(qxtest::signingFile(row.planted).c_str(), path.c_str(), FALSE));
        qxtest::LogCapture log;
        model.startDownloadPlayerEx();
        ASSERT_TRUE(runToOutcome());
        EXPECT_EQ(downloaded, 1);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(log.has(L"WJDownloaderModel::realDownloadPlayer|file sign ok"), row.used);
        EXPECT_EQ(service().requests(download).empty(), row.used) << "downloaded afresh unless used";
        EXPECT_EQ(log.has(L"installer not recorded"), !row.used);
        const std::wstring kept = row.used ? right : served;
        EXPECT_TRUE(installerBytes() == qxtest::readFile(kept));
        std::wstring record;
        ASSERT_TRUE(readInstallerRecord(name, record));
        InstallerFingerprint keptPrint;
        VerifiedInstaller held;
        ASSERT_TRUE(held.open(kept, kAllowedPublishers).accepted());
        ASSERT_TRUE(held.fingerprint(keptPrint));
        EXPECT_TRUE(fingerprintMatchesRecord(keptPrint, record)) << "the record names the installer in the folder";
        held.release();
        model.waitForPlayerDownload();
        ::DeleteFileW(path.c_str());
    }
    EXPECT_EQ(offThread, 0);
}

// Between the join and the record the joined file cannot be swapped for another of the maker's installers:
// the join's own handle, held until the record is written, lets nobody rename, replace, write or delete it.
// What is recorded, and all that can run later, is the downloaded file.
TEST_F(PlayerPipeline, TheJoinedInstallerCannotBeSwappedBeforeItIsRecorded) {
    const std::string download = serveInstaller("qxinst_signed.exe");
    configure(download, missing(), L"0900020888");
    const std::wstring path = model.getInstallerFilePath();
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    ASSERT_TRUE(forgetInstallerRecord(name));
    const std::wstring replacement = dir.file(L"replacement.exe");
    std::vector<std::string> attempts;
    int seams = 0;
    model.onJoined = [&](const std::wstring& joined) {
        ++seams;
        EXPECT_EQ(joined, path);
        ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_previous.exe").c_str(), replacement.c_str(), FALSE));
        utility::UniqueHandle writer(::CreateFileW(joined.c_str(), GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, 0, nullptr));
        if (writer.valid()) attempts.push_back("opened for writing");
        writer.reset();
        if (::DeleteFileW(joined.c_str())) attempts.push_back("deleted");
        // Last, so that a swap that works leaves the other installer in the joined one's place.
        if (::MoveFileExW(replacement.c_str(), joined.c_str(), MOVEFILE_REPLACE_EXISTING)) attempts.push_back("replaced");
    };
    model.startDownloadPlayerEx();
    ASSERT_TRUE(runToOutcome());
    EXPECT_EQ(downloaded, 1);
    EXPECT_EQ(seams, 1);
    std::string done;
    for (const std::string& attempt : attempts) done += attempt + "; ";
    EXPECT_EQ(done, "") << "what the seam could do to the joined file";
    EXPECT_TRUE(installerBytes() == signingBytes(L"qxinst_signed.exe"));
    std::wstring record;
    ASSERT_TRUE(readInstallerRecord(name, record));
    for (const wchar_t* file : {L"qxinst_signed.exe", L"qxinst_previous.exe"}) {
        VerifiedInstaller held;
        InstallerFingerprint print;
        ASSERT_TRUE(held.open(qxtest::signingFile(file), kAllowedPublishers).accepted());
        ASSERT_TRUE(held.fingerprint(print));
        EXPECT_EQ(fingerprintMatchesRecord(print, record), std::wstring(file) == L"qxinst_signed.exe")
            << qxtest::utf8(file);
    }
    // Only the recorded bytes are ever started: the replacement put in place now is refused.
    model.waitForPlayerDownload();
    ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_previous.exe").c_str(), path.c_str(), FALSE));
    qxtest::ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
    EXPECT_EQ(model.runInstaller(path, L"-silence"), -1);
    ::Sleep(500);
    EXPECT_TRUE(qxtest::readFile(dir.file(L"journal.jsonl")).empty()) << "nothing was started";
}

// A download that completes but does not carry the maker's valid signature never stays: the file goes,
// the window is told once, the log is uploaded and the failure is reported with the check's codes.
TEST_F(PlayerPipeline, ADownloadedInstallerThatFailsItsCheckIsDeletedAndTheRunFails) {
    struct Row {
        const char* served;
        std::string reasonPrefix;
    };
    const Row rows[] = {
        {"qxinst_unsigned.exe", "-300_"},
        {"qxinst_tampered.exe", "-300_"},
        {"qxinst_other.exe", "-300_0"},  // a valid chain: only the publisher is wrong
    };
    size_t reports = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.served);
        downloaded = failed = 0;
        const std::string download = serveInstaller(row.served);
        configure(download, missing());
        qxtest::LogCapture log;
        model.startDownloadPlayerEx();
        ASSERT_TRUE(runToOutcome());
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(downloaded, 0);
        EXPECT_FALSE(qxtest::fileExists(model.getInstallerFilePath()));
        EXPECT_TRUE(log.has(L"WJDownloaderModel::_threadDownloadPlayer|download finished, success = 0, "));
        ++reports;
        const std::vector<std::string> reasons = failureReasons(reports);
        ASSERT_EQ(reasons.size(), reports) << "one report per failed run";
        EXPECT_EQ(reasons.back().rfind(row.reasonPrefix, 0), 0u) << reasons.back();
        if (row.reasonPrefix != "-300_0") {
            EXPECT_NE(reasons.back(), "-300_0") << "an untrusted file names WinVerifyTrust's answer";
        }
        EXPECT_TRUE(log.has(L"uploadLogFile|start upload file")) << "the log goes up before the report";
        model.waitForPlayerDownload();
    }
    EXPECT_EQ(offThread, 0);
}

// Attempt order: WinINet on the download address, WinINet on the spare, libcurl on both; the journal
// tells the stacks apart (by WinINet's "Pragma: no-cache"). All failing tells the
// window exactly once and reports once.
TEST_F(PlayerPipeline, FourAttemptsInOrderAndOneFailureNotification) {
    // The spare's size can be probed but its ranges fail: the last attempt ends with a code pair of its own.
    const std::string download = missing(), spare = serveInstaller("qxinst_signed.exe");
    ASSERT_TRUE(service().setFault("GET " + spare, "{\"status\":500,\"only_segments\":true}"));
    configure(download, spare);
    qxtest::LogCapture log;
    model.startDownloadPlayerEx();
    ASSERT_TRUE(runToOutcome());
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(downloaded, 0);
    EXPECT_EQ(failureReasons(), (std::vector<std::string>{"-103_500"})) << "the last attempt's codes";

    EXPECT_EQ(phases(download, spare),
              (std::vector<std::string>{"inet download", "inet spare", "curl download", "curl spare"}));

    std::string lines;
    for (const auto& line : log.lines()) lines += utility::toUtf8(line) + "\n";
    EXPECT_EQ(qxtest::missingInOrder(lines, {"WJDownloaderModel::_threadDownloadPlayer|_threadDownloadPlayer by ie",
                                             "QXMulHttpDownloader::downloadFile|multi download start cache:1",
                                             "WJDownloaderModel::_threadDownloadPlayer|download by spare",
                                             "QXMulHttpDownloader::downloadFile|multi download start cache:1",
                                             "WJDownloaderModel::_threadDownloadPlayer|download by curl",
                                             "QXMulCurlDownloader::downloadFile|get file size start",
                                             "WJDownloaderModel::_threadDownloadPlayer|download by curl spare",
                                             "QXMulCurlDownloader::downloadFile|get file size start",
                                             "WJDownloaderModel::_threadDownloadPlayer|download finished, success = 0, "}),
              "");
    EXPECT_EQ(offThread, 0);
}

// The first attempt that succeeds ends the chain: later addresses and stacks are never asked.
TEST_F(PlayerPipeline, TheFirstSuccessfulAttemptEndsTheChain) {
    struct Row {
        const char* what;
        bool downloadServes, spareServes, winInetRefusedOnDownload, winInetRefusedOnSpare;
        std::vector<std::string> phases;
    };
    const Row rows[] = {
        {"WinINet, download address", true, true, false, false, {"inet download"}},
        {"WinINet, spare", false, true, false, false, {"inet download", "inet spare"}},
        {"libcurl, download address", true, true, true, true, {"inet download", "inet spare", "curl download"}},
        {"libcurl, spare", false, true, false, true,
         {"inet download", "inet spare", "curl download", "curl spare"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        downloaded = failed = 0;
        const std::string download = row.downloadServes ? serveInstaller("qxinst_signed.exe") : missing();
        const std::string spare = row.spareServes ? serveInstaller("qxinst_signed.exe") : missing();
        if (row.winInetRefusedOnDownload) refuseWinInet(download);
        if (row.winInetRefusedOnSpare) refuseWinInet(spare);
        configure(download, spare);
        model.startDownloadPlayerEx();
        ASSERT_TRUE(runToOutcome());
        EXPECT_EQ(downloaded, 1);
        EXPECT_EQ(failed, 0);
        EXPECT_TRUE(installerBytes() == signingBytes(L"qxinst_signed.exe"));

        EXPECT_EQ(phases(download, spare), row.phases);
        model.waitForPlayerDownload();
        ::DeleteFileW(model.getInstallerFilePath().c_str());
    }
}

// Started before the configuration arrived: one tick later the address that came meanwhile is used.
TEST_F(PlayerPipeline, TheConfigurationArrivingWithinTheFirstTickIsUsed) {
    const std::string download = serveInstaller("qxinst_signed.exe");
    qxtest::LogCapture log;
    model.startDownloadPlayerEx();
    EXPECT_TRUE(log.has(L"WJDownloaderModel::startDownloadPlayerEx|start downloader. bug getting player url"));
    EXPECT_EQ(model.installState, 1);
    configure(download, missing());  // as the configuration fetch would, a moment later
    ASSERT_TRUE(runToOutcome());
    EXPECT_EQ(downloaded, 1);
    EXPECT_EQ(phases(download, "/none"), (std::vector<std::string>{"inet download"}));
}

// The product's own state is shared by every test of this group: the default installer address (a route of
// the whole run) and the remembered folder in the user's "downloading.ini".
class PlayerPipelineShared : public PlayerPipeline {
protected:
    void SetUp() override {
        PlayerPipeline::SetUp();
        // The product's log makes this folder before anything is remembered; a fresh prefix has none.
        ::CreateDirectoryW((qxtest::appDataFolder() + L"\\downloader").c_str(), nullptr);
    }
    void TearDown() override {
        service().setRoute(kDefaultPath, "null");
        PlayerPipeline::TearDown();
    }
    const std::string kDefaultPath = "/download/release/qxinst9.0.exe";
};

// Without a configuration the second tick takes the variant's default address for both addresses; a
// later start in the same process finds the address known and does not wait.
TEST_F(PlayerPipelineShared, WithoutAConfigurationTheSecondTickUsesTheDefaultAddress) {
    ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable, wide(service().httpUrl("")).c_str()));
    ASSERT_TRUE(service().setRoute(kDefaultPath, "{\"file\":" + qxtest::jsonString(std::string(QX_SIGNING_DIR) +
                                                                                    "/qxinst_signed.exe") + "}"));
    ProductProfile::instance().setVariant(3);
    qxtest::LogCapture log;
    const DWORD began = ::GetTickCount();
    model.startDownloadPlayerEx();
    ASSERT_TRUE(qxtest::pumpUntil([&] { return !service().requests(kDefaultPath).empty(); }, 10000));
    EXPECT_GE(::GetTickCount() - began, 1900u) << "two ticks of a second";
    ASSERT_TRUE(runToOutcome());
    EXPECT_EQ(downloaded, 1);
    const PlayerConfig config = model.getPlayerConfig();
    EXPECT_EQ(config.downloadUrl, ProductProfile::instance().getInstallerAddress());
    EXPECT_EQ(config.spareUrl, config.downloadUrl);

    log.clear();
    model.waitForPlayerDownload();
    model.startDownloadPlayerEx();  // the installer is in the cache now: the answer comes at once
    EXPECT_EQ(downloaded, 2);
    EXPECT_FALSE(log.has(L"bug getting player url"));
}

// Progress reaches the window on its thread as (percent, downloaded, total); meanwhile the install folder is
// remembered for a restart, and the installer's success empties it again.
TEST_F(PlayerPipelineShared, ProgressArrivesOnTheWindowThreadAndTheFolderIsRemembered) {
    const std::string download = serveInstaller("qxinst_signed.exe");
    ASSERT_TRUE(service().setFault("GET " + download, "{\"rate\":2097152}"));
    configure(download, missing());
    ProductProfile::instance().saveRememberedPath(L"");
    qxtest::LogCapture log;
    model.startDownloadPlayerEx();
    ASSERT_TRUE(runToOutcome());
    ASSERT_EQ(downloaded, 1);
    ASSERT_FALSE(progress.empty());
    const int total = static_cast<int>(signingBytes(L"qxinst_signed.exe").size());
    int lastDone = 0;
    for (const auto& report : progress) {
        int percent, done, all;
        std::tie(percent, done, all) = report;
        EXPECT_EQ(all, total);
        EXPECT_GE(done, lastDone);
        EXPECT_LE(done, total);
        EXPECT_EQ(percent, static_cast<int>(static_cast<double>(done) / total * 100));
        lastDone = done;
    }
    EXPECT_EQ(offThread, 0);
    EXPECT_TRUE(log.has(L"WJDownloaderModel::_downloadByHttpMultiThread|wininet progress "));
    EXPECT_EQ(rememberedWhileDownloading, model.installPath);
    EXPECT_EQ(ProductProfile::instance().loadRememberedPath(), model.installPath);
    model.onInstallSucceeded();
    EXPECT_EQ(ProductProfile::instance().loadRememberedPath(), L"");
}

// A shutdown during the first attempt ends the chain there: no other request, no notification, no upload.
TEST_F(PlayerPipeline, AStopDuringTheFirstAttemptEndsEverythingSilently) {
    const std::string download = serveInstaller("qxinst_signed.exe"), spare = serveInstaller("qxinst_signed.exe");
    ASSERT_TRUE(service().setFault("GET " + download, "{\"rate\":524288}"));
    configure(download, spare);
    qxtest::LogCapture log;
    model.startDownloadPlayerEx();
    ASSERT_TRUE(qxtest::pumpUntil([&] { return service().requests(download).size() >= 2; }, 20000));
    model.setStopFlag();
    model.waitForPlayerDownload();
    qxtest::pumpUntil([] { return false; }, 1500);
    EXPECT_EQ(downloaded + failed, 0);
    EXPECT_TRUE(service().requests(spare).empty());
    for (const auto& r : service().requests(download)) EXPECT_EQ(r.method, "GET") << "no libcurl attempt";
    EXPECT_FALSE(log.has(L"download by spare"));
    EXPECT_FALSE(log.has(L"download finished"));
    EXPECT_FALSE(log.has(L"start upload file"));
    EXPECT_FALSE(qxtest::fileExists(model.getInstallerFilePath()));
}

// The segment count remembered per version: a value outside 1..8 is logged and replaced by a fresh count;
// without a version nothing is read or written.
TEST_F(PlayerPipeline, TheSegmentCountCacheRefusesValuesOutsideItsRange) {
    for (const char* stored : {"0", "9"}) {
        SCOPED_TRACE(stored);
        downloaded = 0;
        const std::wstring cacheFile = dir.file(L"th_count_0900020302.ini");
        ASSERT_TRUE(::WritePrivateProfileStringW(L"setting", L"threadcount", wide(stored).c_str(), cacheFile.c_str()));
        WJDownloaderModel fresh;
        fresh.installPath = model.installPath;
        PlayerConfig config;
        config.version = L"0900020302";
        fresh.setPlayerConfig(config);
        qxtest::LogCapture log;
        const int count = fresh.getThreadCount();
        EXPECT_EQ(count, -1);
        EXPECT_TRUE(log.has(L"WJDownloaderModel::getThreadCount|error buffer " + wide(stored)));

        configure(serveInstaller("qxinst_signed.exe"), missing());
        model.startDownloadPlayerEx();
        ASSERT_TRUE(runToOutcome());
        wchar_t written[16] = {};
        ::GetPrivateProfileStringW(L"setting", L"threadcount", L"", written, 16, cacheFile.c_str());
        EXPECT_TRUE(std::wstring(written) == L"1" || std::wstring(written) == L"2") << qxtest::utf8(written);
        model.waitForPlayerDownload();
        ::DeleteFileW(model.getInstallerFilePath().c_str());
    }
    ::DeleteFileW(dir.file(L"th_count_0900020302.ini").c_str());
    downloaded = 0;
    configure(serveInstaller("qxinst_signed.exe"), missing(), L"");
    model.startDownloadPlayerEx();
    ASSERT_TRUE(runToOutcome());
    EXPECT_EQ(downloaded, 1);
    EXPECT_FALSE(qxtest::fileExists(dir.file(L"th_count_.ini")));
}

}  // namespace
