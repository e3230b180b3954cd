// The product's whole job against the stand-in service and programs.
#include "support/product_flow.h"

#include "app/ProductProfile.h"
#include "net/ServiceAddresses.h"
#include "support/screen_support.h"
#include "tools/standins/standin_contract.h"
#include "utility/handle.h"
#include "utility/ustring.h"

namespace qxtest {

namespace {

constexpr char kConfigPath[] = "/qx/tolmiraex";

std::wstring serviceBase() { return utility::fromUtf8(MakerService::instance().httpUrl("")); }

}  // namespace

std::string uniqueOpenId() {
    static unsigned counter = 0;
    return processDigits() + std::to_string(counter++);
}

ServedInstaller::ServedInstaller(MakerService& service) : m_service(service) {
    const std::string url = service.httpUrl(kServedInstallerPath);
    const std::string config = "{\"ruv9\":{\"ver\":\"0900020302\",\"vershow\":\"9.2.3.2\",\"url\":" + jsonString(url) +
                               ",\"url_spare\":" + jsonString(url) + "}}";
    // The installer route is set only after the configuration route was accepted; if either fails,
    // ok() is false and SetUp stops there.
    m_ok = service.setRoute(kConfigPath, bytesRoute(config)) && serve();
}

// The fault is cleared under the same "GET " plus path key that slow() sets, so a slowed download
// does not carry over into the next test.
ServedInstaller::~ServedInstaller() {
    m_service.setRoute(kConfigPath, "null");
    m_service.setRoute(kServedInstallerPath, "null");
    m_service.setFault("GET " + std::string(kServedInstallerPath), "null");
}

bool ServedInstaller::serve() {
    return m_service.setRoute(kServedInstallerPath,
                              "{\"file\":" + jsonString(std::string(QX_SIGNING_DIR) + "/qxinst_signed.exe") + "}");
}

// Replaces the route that serve() sets at the same path, so a later serve() brings the installer
// back; the configuration keeps naming it meanwhile.
bool ServedInstaller::missing() { return m_service.setRoute(kServedInstallerPath, "{\"status\":404,\"body\":\"\"}"); }

bool ServedInstaller::slow(int rate) {
    return m_service.setFault("GET " + std::string(kServedInstallerPath), "{\"rate\":" + std::to_string(rate) + "}");
}

// Members are initialized in the order they are declared, so journalPath must stay ahead of
// journal, which takes its c_str(). The null values remove variant, version and scenario from the
// environment, so settings from outside do not reach the programs.
StandIns::StandIns(const TempDir& dir, const wchar_t* runMs)
    : journalPath(dir.file(L"journal.jsonl")),
      journal(standin::kJournalVariable, journalPath.c_str()),
      payload(standin::kPayloadVariable, makerPrograms().c_str()),
      variant(standin::kVariantVariable, nullptr),
      version(standin::kVersionVariable, nullptr),
      scenario(standin::kScenarioVariable, nullptr),
      run(standin::kRunMsVariable, runMs) {}

StandIns::~StandIns() {
    endPrograms();
    // An emulator whose start was not yet journaled would stand in the next test's way.
    endEmulatorsLeftRunning();
}

// Reads the journal afresh, so it reaches whatever has recorded a start by now. It can be called
// in the middle of a test and runs again from the destructor, before the members put the
// environment back.
void StandIns::endPrograms() {
    Journal records(journalPath);
    for (const auto* record : records.all("start")) {
        const std::string program = textOf(*record, "program");
        const DWORD pid = static_cast<DWORD>(numberOf(*record, "pid"));
        if (program == "ruvarevo.exe") tellResidentToExit(pid);
        // An installer still running would tell the next test's window of its success.
        if (program.compare(0, 6, "qxinst") == 0) {
            utility::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
            // No handle means the process can no longer be opened, so there is nothing to wait
            // for. Each installer gets up to 15 seconds of its own.
            if (process) ::WaitForSingleObject(process.get(), 15000);
        }
    }
}

// The pointers lead into the document held by records, so they are valid only while that Journal
// lives and is not assigned again.
std::vector<const rapidjson::Value*> emulatorStarts(const Journal& records) {
    std::vector<const rapidjson::Value*> starts;
    for (const auto* record : records.all("start")) {
        if (textOf(*record, "program") == "ruvarevo.exe") starts.push_back(record);
    }
    return starts;
}

// The caller supplies records because the returned pointer leads into it. Each look replaces its
// contents, which invalidates pointers taken from it earlier. The result is null when the time
// runs out.
const rapidjson::Value* emulatorStart(Journal& records, const std::wstring& journalPath, DWORD timeoutMs) {
    const rapidjson::Value* found = nullptr;
    pumpUntil(
        [&] {
            records = Journal(journalPath);
            const auto starts = emulatorStarts(records);
            // The newest start wins, so after a restart the caller gets the latest emulator and
            // not the first.
            found = starts.empty() ? nullptr : starts.back();
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

void ProductFlow::SetUp() {
    ServiceTest::SetUp();
    // An emulator an earlier test left running would hold the first page behind the running-emulator prompt.
    endEmulatorsLeftRunning();
    ASSERT_TRUE(served.ok());
    ASSERT_TRUE(served.slow(1024 * 1024));
    ::SetEnvironmentVariableW(kServiceOverrideVariable, serviceBase().c_str());
    ProductProfile::instance().setVariant(3);
    m_oldRemembered = ProductProfile::instance().loadRememberedPath();
    ::CreateDirectoryW((appDataFolder() + L"\\downloader").c_str(), nullptr);  // a fresh prefix has none
    rememberFolder(folder);
}

void ProductFlow::TearDown() {
    // The product is ended first, so it cannot write the remembered path again after the old one
    // is restored.
    m_run.reset();
    ProductProfile::instance().saveRememberedPath(m_oldRemembered);
    ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr);
}

void ProductFlow::rememberFolder(const std::wstring& installFolder) {
    folder = installFolder;
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ProductProfile::instance().saveRememberedPath(folder);
    // Reads the path back through the profile, so a save that did not take effect stops here
    // instead of sending the install elsewhere.
    ASSERT_EQ(ProductProfile::instance().loadRememberedPath(), folder);
}

void ProductFlow::startAndInstall(const std::wstring& exeName, const std::wstring& commandLine) {
    const std::wstring name = exeName.empty() ? utility::fromUtf8("qxplayer9_com.example.racing_" + openId + "_a.exe") : exeName;
    m_run.reset(new ProductRun(startFolder, name, commandLine));
    ASSERT_TRUE(m_run->started());
    ASSERT_TRUE(m_run->waitForLog("has net?", 30000)) << m_run->log();
    ASSERT_TRUE(pumpUntil(
        [&] {
            window = ::FindWindowW(L"updateMainframe", nullptr);
            return window != nullptr && ::IsWindowVisible(window);
        },
        10000));
    pumpUntil([] { return false; }, 1500);  // the first page settles: install button shown
    RECT frame = {};
    ASSERT_TRUE(::GetWindowRect(window, &frame));
    ASSERT_EQ(frame.bottom - frame.top, 400);
    ASSERT_TRUE(clickScreen({frame.left + 320, frame.top + 255}));  // the install button
}

}  // namespace qxtest
