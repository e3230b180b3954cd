// The log upload against the stand-in service: what is collected, the archive, and each way it fails.
#include <gtest/gtest.h>

#include <windows.h>

#include <minizip/unzip.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/LogArchive.h"
#include "net/LogUpload.h"
#include "net/QXOSSUploadHelper.h"
#include "net/ServiceAddresses.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/small_stack.h"
#include "support/test_support.h"
#include "utility/handle.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace {

// The single entry of a ZIP archive: its name and content.
bool readOnlyEntry(const std::wstring& archive, std::string& name, std::string& content) {
    unzFile zip = unzOpen64(utility::wideToMultiByte(archive.c_str(), -1, CP_ACP).c_str());
    if (zip == nullptr) return false;
    unz_global_info64 info;
    bool ok = unzGetGlobalInfo64(zip, &info) == UNZ_OK && info.number_entry == 1 && unzGoToFirstFile(zip) == UNZ_OK;
    char entry[260] = {};
    ok = ok && unzGetCurrentFileInfo64(zip, nullptr, entry, sizeof(entry), nullptr, 0, nullptr, 0) == UNZ_OK &&
         unzOpenCurrentFile(zip) == UNZ_OK;
    if (ok) {
        name = entry;
        char buffer[8192];
        int n;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof(buffer))) > 0) content.append(buffer, n);
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return ok;
}

class LogUpload : public qxtest::ServiceTest {
protected:
    void SetUp() override {
        qxtest::ServiceTest::SetUp();
        ::CreateDirectoryW(m_dir.file(L"downloader").c_str(), nullptr);
        m_places.appDataFolder = m_dir.path() + L"\\";
        m_places.logFolder = m_dir.path() + L"\\downloader\\";
        m_places.machineId = L"machine-0123456789-0123456789-0123";
        // The upload address is a fixed path that these tests steer: they use a space of their own.
        std::wstring base = utility::fromUtf8(service().httpsUrl(m_space));
        ::SetEnvironmentVariableW(kServiceOverrideVariable, base.c_str());
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr);
    }
    // Runs one job; returns (success, object name) and checks the completion came exactly once.
    std::pair<bool, std::wstring> run() {
        int calls = 0;
        std::pair<bool, std::wstring> result;
        runLogUpload(m_places, [&](bool ok, const std::wstring& name) {
            ++calls;
            result = {ok, name};
        });
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(qxtest::fileExists(m_places.logFolder + L"log_copy")) << "the work folder is gone";
        return result;
    }
    qxtest::TempDir m_dir;
    LogUploadPlaces m_places;
    const std::string m_space = qxtest::MakerService::testSpace();
};

TEST_F(LogUpload, TheNewestLogBytesArriveAsOneZipEntry) {
    std::string log;
    for (int i = 0; log.size() < 100000; ++i) log += "line " + std::to_string(i) + "\r\n";
    log.resize(100000);
    ASSERT_TRUE(qxtest::writeFile(m_places.logFolder + L"downloader.log", log));
    auto result = run();
    ASSERT_TRUE(result.first);
    ASSERT_FALSE(result.second.empty());

    // The stored archive, as the upload address received it.
    std::string stored;
    for (const auto& r : service().requests(m_space + "/oss-upload/" + utility::toUtf8(result.second))) {
        if (r.method == "PUT") stored = r.body;
    }
    ASSERT_FALSE(stored.empty());
    std::wstring copy = m_dir.file(L"stored.zip");
    ASSERT_TRUE(qxtest::writeFile(copy, stored));
    std::string name, content;
    ASSERT_TRUE(readOnlyEntry(copy, name, content));
    EXPECT_EQ(name.rfind("downloader_log_", 0), 0u);
    const std::string header = "==================== " +
                               utility::wideToMultiByte((m_places.logFolder + L"downloader.log").c_str(), -1, CP_ACP) +
                               " ====================\r\n\r\n";
    EXPECT_EQ(content, header + log.substr(100000 - 49152)) << "only the newest 49152 bytes, and no other log";
}

TEST_F(LogUpload, EveryRefusalEndsInFalseWithItsLogLine) {
    const std::string grantPath = "POST " + m_space + "/ruv/oss/ruv/error-log-temporary-upload-url";
    const std::string putPath = qxtest::MakerService::uniquePath("put-answers-201.zip");
    ASSERT_TRUE(service().setRoute("PUT " + putPath, qxtest::bytesRoute("", 201)));
    struct Case {
        std::string grant;
        const wchar_t* logged;
    };
    const Case cases[] = {
        {qxtest::bytesRoute("{\"code\":500,\"msg\":\"refused\"}"), L"error code 500 msg refused"},
        {qxtest::bytesRoute("{\"code\":200,\"msg\":\"ok\"}"), L"uploadUrl or downloadUrl is empty"},
        {qxtest::bytesRoute("not json"), L"data is not json"},
        // A grant past the bound is not read to its end.
        {qxtest::bytesRoute(std::string(kMaxUploadGrantBytes, ' ') + "{\"code\":200,\"data\":{\"url\":\"" +
                            service().httpsUrl(putPath) + "\",\"objectName\":\"x.zip\"}}"),
         L"QXOSSUploadHelper::uploadFile|sucess 0"},
        {qxtest::bytesRoute("{\"code\":200,\"data\":{\"url\":\"" + service().httpsUrl(putPath) +
                            "\",\"objectName\":\"x.zip\"}}"),
         L"upload end 0"},
    };
    ASSERT_TRUE(qxtest::writeFile(m_places.logFolder + L"downloader.log", "a short log\r\n"));
    for (const auto& c : cases) {
        ASSERT_TRUE(service().setRoute(grantPath, c.grant));
        qxtest::LogCapture log;
        auto result = run();
        EXPECT_FALSE(result.first) << utility::toUtf8(c.logged);
        EXPECT_TRUE(result.second.empty());
        EXPECT_TRUE(log.has(c.logged)) << utility::toUtf8(c.logged);
    }
}

// The job runs elevated in the user's folders: a link planted as its work folder or as the log
// folder above it would send the emptying and deleting elsewhere. Wine shows a host symbolic link
// as the reparse point that a junction is on Windows.
TEST_F(LogUpload, ALinkedWorkOrLogFolderIsRefusedAndWhatItPointsToIsLeftAlone) {
    const std::wstring precious = m_dir.file(L"precious");
    ASSERT_TRUE(::CreateDirectoryW(precious.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((precious + L"\\log_copy").c_str(), nullptr));
    for (const std::wstring& file : {precious + L"\\keep.txt", precious + L"\\log_copy\\keep.txt"}) {
        ASSERT_TRUE(qxtest::writeFile(file, "someone else's"));
    }
    ASSERT_TRUE(qxtest::writeFile(m_places.logFolder + L"downloader.log", "a short log\r\n"));
    struct Row {
        const char* what;
        std::wstring link, target;
    };
    const Row rows[] = {
        {"work folder", m_places.logFolder + L"log_copy", precious},
        {"log folder", m_dir.file(L"linked_downloader"), precious},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(qxtest::makeHostLink(row.link, row.target));
        LogUploadPlaces places = m_places;
        if (row.link != m_places.logFolder + L"log_copy") places.logFolder = row.link + L"\\";
        qxtest::LogCapture log;
        int calls = 0;
        bool ok = true;
        runLogUpload(places, [&](bool success, const std::wstring&) {
            ++calls;
            ok = success;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.has(L"uploadLogFile|work folder refused: " + places.logFolder + L"log_copy"));
        EXPECT_EQ(qxtest::readFile(precious + L"\\keep.txt"), "someone else's");
        EXPECT_EQ(qxtest::readFile(precious + L"\\log_copy\\keep.txt"), "someone else's");
        EXPECT_TRUE(utility::ufile::isLink(row.link)) << "the link itself is left too";
        EXPECT_FALSE(log.has(L"uploadLogFile|start upload file 2")) << "nothing is collected or sent";
    }
}

// The emulator's logs lie in the user's folders: a log that is a link to another file is not read, so
// that nothing the user may not read is copied into the user's folder and sent away. Shown with a hard
// link: Wine shows a host's symbolic link to a file as the file itself, so the reparse-point half of the
// check (the same one that refuses linked folders above) cannot be seen here.
TEST_F(LogUpload, ALinkedLogIsNotCollected) {
    const std::wstring secret = m_dir.file(L"secret.txt");
    ASSERT_TRUE(qxtest::writeFile(secret, "not for the user"));
    const std::wstring logs = m_places.appDataFolder + L"tolmira9\\log";
    ASSERT_TRUE(::CreateDirectoryW((m_places.appDataFolder + L"tolmira9").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(logs.c_str(), nullptr));
    ASSERT_TRUE(::CreateHardLinkW((logs + L"\\wjrepairer.log").c_str(), secret.c_str(), nullptr));
    ASSERT_TRUE(qxtest::writeFile(m_places.logFolder + L"downloader.log", "our own log\r\n"));
    qxtest::LogCapture log;
    const std::wstring collected = m_dir.file(L"collected.log");
    ASSERT_TRUE(collectLogTails(collected, {{m_places.logFolder + L"downloader.log", 49152},
                                            {logs + L"\\wjrepairer.log", 16384}}));
    const std::string content = qxtest::readFile(collected);
    EXPECT_NE(content.find("our own log"), std::string::npos);
    EXPECT_EQ(content.find("not for the user"), std::string::npos) << content;
    EXPECT_TRUE(log.has(L"uploadLogFile|log is a link, not read: " + logs + L"\\wjrepairer.log"));
}

TEST_F(LogUpload, WithoutAnyLogOnlyHeadersAreMissingNotTheUpload) {
    // No emulator installed and no log of our own yet: an archive with an empty file still goes.
    auto result = run();
    EXPECT_TRUE(result.first);
}

// A stalled service holds the upload until its stop flag is set (the quit upload's deadline, the
// process's end); then the job ends at once, failed, and still removes its work folder.
TEST_F(LogUpload, AStopFlagEndsAStalledUpload) {
    const std::string grantPath = m_space + "/ruv/oss/ruv/error-log-temporary-upload-url";
    const std::string putPath = qxtest::MakerService::uniquePath("held.zip");
    ASSERT_TRUE(service().setRoute("PUT " + putPath, qxtest::bytesRoute("")));
    struct Case {
        const char* what;
        std::string stalled;  // the request that the service holds up
        std::string grant;    // the grant's route, empty for the service's own
        const wchar_t* logged;
    };
    const Case cases[] = {
        {"address request", grantPath, "", L"QXOSSUploadHelper::uploadFile|sucess 0"},
        {"upload", putPath,
         qxtest::bytesRoute("{\"code\":200,\"data\":{\"url\":\"" + service().httpsUrl(putPath) +
                            "\",\"objectName\":\"held.zip\"}}"),
         L"QXOSSUploadHelper::uploadFile|upload end 0"},
    };
    ASSERT_TRUE(qxtest::writeFile(m_places.logFolder + L"downloader.log", "a short log\r\n"));
    for (const Case& c : cases) {
        if (!c.grant.empty()) {
            ASSERT_TRUE(service().setRoute("POST " + grantPath, c.grant)) << c.what;
        }
        ASSERT_TRUE(service().setFault(c.stalled, "{\"stall\":30}")) << c.what;
        qxtest::LogCapture log;
        std::atomic<bool> stop{false};
        m_places.stop = &stop;
        std::pair<bool, std::wstring> result{true, L"?"};
        utility::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::thread job([&] {
            result = run();
            ::SetEvent(done.get());
        });
        EXPECT_TRUE(service().waitForRequests(c.stalled, 1)) << c.what;
        ::Sleep(300);
        EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(done.get(), 0)) << c.what << ": held up until the stop";
        stop = true;
        const DWORD waited = ::WaitForSingleObject(done.get(), 1000);
        job.join();
        m_places.stop = nullptr;
        service().setFault(c.stalled, "null");
        EXPECT_EQ(WAIT_OBJECT_0, waited) << c.what;
        EXPECT_FALSE(result.first) << c.what;
        EXPECT_TRUE(result.second.empty()) << c.what;
        EXPECT_TRUE(log.has(c.logged)) << c.what;
    }
}

// The service's reply is outside input: a grant nested as deeply as its bound allows is read with 128 KiB of
// stack left, which a recursive parse of its thirty thousand levels overruns.
TEST(UploadGrant, ADeeplyNestedGrantIsReadWithoutTheStack) {
    const size_t depth = (kMaxUploadGrantBytes - 18) / 2;
    const std::string reply = "{\"code\":200,\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    ASSERT_LE(reply.size(), kMaxUploadGrantBytes);
    UploadGrant grant;
    bool read = false;
    EXPECT_TRUE(qxtest::runWithStackLeft(128 * 1024, [&] { read = parseUploadGrant(reply, grant); }))
        << "the parse ran out of stack";
    EXPECT_TRUE(read);
    EXPECT_EQ(grant.code, 200);
    UploadGrant tooLong;
    EXPECT_FALSE(parseUploadGrant(reply + std::string(kMaxUploadGrantBytes, ' '), tooLong));
}

}  // namespace
