// The model's shutdown during stalled transfers and during the configuration fetch: over within the model's waits, no thread terminated.
#include "net/CurlOptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "model/WJDownloaderModel.h"
#include "net/QXMulCurlDownloader.h"
#include "net/QXMulHttpDownloader.h"
#include "net/ServiceAddresses.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/test_support.h"
#include "utility/WorkerThread.h"
#include "utility/ustring.h"

namespace {

using qxtest::MakerService;

std::wstring wide(const std::string& text) { return utility::fromUtf8(text); }

// The stalled request has reached the service, and the client is inside its blocked call.
bool stuck(const std::string& path, size_t requests) {
    if (!MakerService::instance().waitForRequests(path, requests)) return false;
    ::Sleep(300);
    return true;
}

class ModelShutdown : public qxtest::ServiceTest {
protected:
    qxtest::TempDir dir;
};

// The transfers run on a worker of their own with the model's stop flag, as the model's download
// thread runs them, and that worker gets the model's 1000 ms.
TEST_F(ModelShutdown, EndsStalledTransfersWithoutTerminatingAThread) {
    struct Case {
        const char* what;
        bool curl;
        const char* key;  // the requests that stall
        const char* fault;
        size_t seen;      // requests made once the transfer is stuck
    };
    const Case cases[] = {
        {"libcurl, size probe", true, "GET ", "{\"stall\":60,\"count\":1}", 1},
        {"libcurl, segments", true, "GET ", "{\"stall\":60,\"only_segments\":true}", 3},
        {"WinINet, size probe", false, "GET ", "{\"stall\":60,\"count\":1}", 1},
        {"WinINet, segments", false, "GET ", "{\"stall\":60,\"only_segments\":true}", 3},
    };
    const std::string body(2 * 1048576 + 3, 'q');
    for (const Case& c : cases) {
        const std::string path = MakerService::uniquePath("stalled.exe");
        ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(body))) << c.what;
        ASSERT_TRUE(service().setFault(c.key + path, c.fault)) << c.what;
        WJDownloaderModel model;
        qxseg::ThreadCountFile count(L"", L"");
        count.setThreadCount(2);
        qxseg::SegmentedSettings settings;
        settings.countCache = &count;
        settings.stopFlag = &model.stopFlag();
        const std::wstring url = wide(service().httpUrl(path));
        const std::wstring target = dir.file(c.curl ? L"stalled-curl.exe" : L"stalled-inet.exe");
        std::atomic<int> result{-1};
        WorkerThread download;
        ASSERT_TRUE(download.start(makeRunable([&] {
            int32_t code = 0, system = 0;
            result = (c.curl ? QXMulCurlDownloader(settings).downloadFile(url, target, code, system)
                             : QXMulHttpDownloader(settings).downloadFile(url, target, true, code, system))
                         ? 1
                         : 0;
        })));
        EXPECT_TRUE(stuck(path, c.seen)) << c.what;

        const unsigned long terminated = WorkerThread::forcedTerminations();
        const DWORD start = ::GetTickCount();
        model.clear();
        download.requestStop();
        download.stop(1000);
        const DWORD took = ::GetTickCount() - start;
        EXPECT_EQ(terminated, WorkerThread::forcedTerminations()) << c.what;
        EXPECT_EQ(0, result.load()) << c.what << ": the transfer ended, and without a file";
        EXPECT_LT(took, 1500u) << c.what;
        EXPECT_FALSE(qxtest::fileExists(target)) << c.what;
        service().setFault(c.key + path, "null");
    }
}

// The fetch stuck in WinINet (2000 ms for the client, then 1000 ms for the thread) and stuck in its
// libcurl fallback after WinINet failed.
TEST_F(ModelShutdown, EndsTheConfigurationFetchWithoutTerminatingAThread) {
    struct Case {
        const char* what;
        bool fallback;
    };
    for (const Case& c : {Case{"WinINet stalled", false}, Case{"libcurl fallback stalled", true}}) {
        const std::string path = MakerService::uniquePath("tolmiraex");
        ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute("{}")));
        if (c.fallback) {
            // WinINet's request gets a 500 at once; the next request, libcurl's, is held up.
            ASSERT_TRUE(service().setFault("GET " + path, "{\"status\":500,\"count\":1}"));
        }
        ASSERT_TRUE(service().setFault(path, "{\"stall\":60}"));
        qxtest::LogCapture log;
        WJDownloaderModel model;
        model.setConfigOverrideFile(dir.file(L"no override"));
        model.setConfigAddress(wide(service().httpUrl(path)));
        model.getPlayerUrl();
        EXPECT_TRUE(stuck(path, c.fallback ? 2 : 1)) << c.what;

        const unsigned long terminated = WorkerThread::forcedTerminations();
        const DWORD start = ::GetTickCount();
        model.clear();
        const DWORD took = ::GetTickCount() - start;
        EXPECT_EQ(terminated, WorkerThread::forcedTerminations()) << c.what;
        EXPECT_LT(took, 3000u) << c.what;
        EXPECT_TRUE(log.has(L"WJDownloaderModel::_threadGetPlayerUrl|error 1")) << c.what;
        // Stopped before it began, or ended by the stop.
        EXPECT_EQ(c.fallback, log.has(L"QXCurlDownloader::downloadMemory|curl download error")) << c.what;
        EXPECT_EQ(c.fallback ? 2u : 1u, service().requests(path).size()) << c.what;
        EXPECT_TRUE(log.has(L"WJDownloaderModel::_threadGetPlayerUrl|get config end")) << c.what;
        service().setFault(path, "null");
    }
}

// The log upload at quit runs on the closing thread after the stop flag is set: with the service
// stalled it ends at its own deadline, and the model's clean-up with it.
TEST_F(ModelShutdown, EndsTheQuitLogUploadAtItsDeadline) {
    // In a space of its own: the stall and the count are this test's alone, whoever else uploads a log.
    const std::string space = MakerService::testSpace();
    const std::string grantPath = space + "/ruv/oss/ruv/error-log-temporary-upload-url";
    ::SetEnvironmentVariableW(kServiceOverrideVariable, wide(service().httpsUrl(space)).c_str());
    ASSERT_TRUE(service().setFault(grantPath, "{\"stall\":60}"));
    qxtest::LogCapture log;
    const size_t asked = service().requests(grantPath).size();
    {
        WJDownloaderModel model;
        model.quitWhileDownloading = true;
        model.setQuitUploadTime(1000);
        const unsigned long terminated = WorkerThread::forcedTerminations();
        const DWORD start = ::GetTickCount();
        model.clear();
        const DWORD took = ::GetTickCount() - start;
        EXPECT_EQ(terminated, WorkerThread::forcedTerminations());
        EXPECT_LT(took, 3000u);
    }
    ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr);
    service().setFault(grantPath, "null");
    EXPECT_EQ(asked + 1, service().requests(grantPath).size()) << "the upload was under way";
    EXPECT_TRUE(log.has(L"QXOSSUploadHelper::uploadFile|sucess 0"));
}

}  // namespace
