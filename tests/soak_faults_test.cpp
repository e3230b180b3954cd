// The installer download through the real pipeline (four attempts, both stacks) against each fault the
// stand-in service can play: every case ends in the byte-identical, signature-checked installer or in
// the failure notification with its report, never in an unchecked file.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "report/QXReporter.h"
#include "support/maker_service.h"
#include "support/reports.h"
#include "support/soak_plan.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/ustring.h"

namespace {

using qxtest::MakerService;

// Every cell ends the same way on every run: the service plays a fault a fixed number of times on the
// requests in the order they come, and each stall is far below every timeout of the stacks.
enum class Expect { Either, Installer, Failure };

struct Cell {
    const char* what;
    const char* fault;     // on the download address; "" for none
    bool spareClean;       // the spare serves the file without the fault
    const char* served;    // the file both addresses serve; "flipped" is the signed one with a byte changed
    Expect expect;
};

const Cell kCells[] = {
    // The size probe sees the whole file: one connection fetches it.
    {"ranges ignored", R"({"ignore_range":true})", false, "qxinst_signed.exe", Expect::Installer},
    // Both addresses drop their first two answers: the segment's retry or the next attempt gets a clean one.
    {"connection dropped mid-segment, twice", R"({"drop_after":1048576,"count":2})", false, "qxinst_signed.exe",
     Expect::Installer},
    // Without a true length the probe's range total gives the file's length; each body ends with its connection.
    {"no Content-Length", R"({"no_content_length":true})", false, "qxinst_signed.exe", Expect::Installer},
    {"wrong Content-Length", R"({"content_length":1000})", false, "qxinst_signed.exe", Expect::Installer},
    {"Content-Range total not matching", R"({"range_total":123456})", false, "qxinst_signed.exe", Expect::Failure},
    // 3 s without an answer is below the stacks' timeouts: the transfer only waits.
    {"stall of 3 s, twice", R"({"stall":3,"count":2})", false, "qxinst_signed.exe", Expect::Installer},
    {"404 on the download address only", R"({"status":404})", true, "qxinst_signed.exe", Expect::Installer},
    {"500 on the download address only", R"({"status":500})", true, "qxinst_signed.exe", Expect::Installer},
    {"truncated body on every answer", R"({"drop_after":4000000})", false, "qxinst_signed.exe", Expect::Failure},
    {"one flipped byte in the served file", "", false, "flipped", Expect::Failure},
    {"the other publisher's signed installer", "", false, "qxinst_other.exe", Expect::Failure},
    {"a tampered installer", "", false, "qxinst_tampered.exe", Expect::Failure},
};

class SoakFaults : public qxtest::ServiceTest {
protected:
    void SetUp() override {
        qxtest::ServiceTest::SetUp();
        UiTaskDispatcher::create();
        ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable,
                                              utility::fromUtf8(service().httpsUrl("")).c_str()));
    }
    void TearDown() override { ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr); }

    // The file a cell's addresses serve, as a path of the build machine.
    std::string servedFile(const Cell& cell, const qxtest::TempDir& dir, uint32_t seed) {
        const std::string signedFile = std::string(QX_SIGNING_DIR) + "/qxinst_signed.exe";
        if (std::string(cell.served) != "flipped") return std::string(QX_SIGNING_DIR) + "/" + cell.served;
        std::string bytes = qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe"));
        // Inside the signed image, past the headers: a byte the signature covers.
        const size_t at = 0x400 + seed % 0x8000;
        if (at < bytes.size()) bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        const std::wstring copy = dir.file(L"flipped.exe");
        EXPECT_TRUE(qxtest::writeFile(copy, bytes));
        return qxtest::unixPathOf(copy);
    }
};

TEST_F(SoakFaults, EveryFaultEndsInTheVerifiedInstallerOrItsFailureReport) {
    const qxtest::SoakPlan& plan = qxtest::soakPlan();
    qxtest::SeededRandom random(plan.seed);
    std::vector<size_t> order;
    for (size_t i = 0; i < sizeof(kCells) / sizeof(kCells[0]); ++i) order.push_back(i);
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.below(static_cast<uint32_t>(i))]);
    order.resize(plan.count(order.size(), 2));
    const std::string original = qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe"));
    const std::string openId = MakerService::uniquePath("openid").substr(1);
    QXReporter::instance().init(utility::fromUtf8(openId), L"device-0123456789-0123456789-0123");
    size_t failures = 0;

    for (size_t index : order) {
        const Cell& cell = kCells[index];
        SCOPED_TRACE(cell.what);
        qxtest::TempDir dir;
        const std::string file = servedFile(cell, dir, random.next());
        const std::string download = MakerService::uniquePath("soak.exe"), spare = MakerService::uniquePath("soak.exe");
        for (const std::string& path : {download, spare}) {
            ASSERT_TRUE(service().setRoute(path, "{\"file\":" + qxtest::jsonString(file) + "}"));
        }
        if (*cell.fault != '\0') {
            ASSERT_TRUE(service().setFault("GET " + download, cell.fault));
            if (!cell.spareClean) {
                ASSERT_TRUE(service().setFault("GET " + spare, cell.fault));
            }
        }

        WJDownloaderModel model;
        model.installPath = dir.path() + L"\\";
        int downloaded = 0, failed = 0;
        model.onPlayerDownloaded = [&] { ++downloaded; };
        model.onPlayerDownloadFailed = [&] { ++failed; };
        PlayerConfig config;
        config.version = L"0900020302";
        config.downloadUrl = utility::fromUtf8(service().httpUrl(download));
        config.spareUrl = utility::fromUtf8(service().httpUrl(spare));
        model.setPlayerConfig(config);
        const DWORD start = ::GetTickCount();
        model.startDownloadPlayerEx();
        ASSERT_TRUE(qxtest::pumpUntil([&] { return downloaded + failed > 0; }, 280000));
        qxtest::pumpUntil([] { return false; }, 500);  // a second notification would show now
        model.waitForPlayerDownload();
        const DWORD seconds = (::GetTickCount() - start) / 1000;

        EXPECT_EQ(downloaded + failed, 1);
        const std::wstring installer = model.getInstallerFilePath();
        std::string outcome;
        if (downloaded == 1) {
            outcome = "verified installer";
            EXPECT_TRUE(qxtest::readFile(installer) == original) << "byte-identical";
            EXPECT_TRUE(model.checkFileSign(installer));
            EXPECT_NE(cell.expect, Expect::Failure) << "the failure report was expected";
        } else {
            outcome = "failure reported";
            EXPECT_FALSE(qxtest::fileExists(installer)) << "no unchecked file is left to run";
            ++failures;
            EXPECT_EQ(qxtest::waitForEvents(openId, "download_fail", failures).size(), failures);
            EXPECT_NE(cell.expect, Expect::Installer) << "the verified installer was expected";
        }
        qxtest::soakLine("fault matrix", std::string(cell.what) + "|" + outcome + "|" + std::to_string(seconds) + " s");
        model.clear();
    }
}

}  // namespace
