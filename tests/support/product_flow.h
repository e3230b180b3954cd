// The product's whole job against the stand-in service and programs: a served configuration and
// installer, the stand-ins' settings, and a copy of the product clicked through its first page.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "support/maker_service.h"
#include "support/product_run.h"
#include "support/standin_support.h"
#include "support/test_support.h"

namespace qxtest {

// Where the configuration sends every system for the installer (Windows 7 gets this fixed path anyway).
constexpr char kServedInstallerPath[] = "/download/tolmira9/qxinst_9.2.3.2.exe";
// The installer's name in the install folder.
constexpr wchar_t kCachedInstallerName[] = L"qxinst_0900020302.exe";

// An openid of digits that no other test's reports carry.
std::string uniqueOpenId();

// The service side of a run: a configuration naming the stand-in service's installer, which is the
// build's test-signed stand-in installer; the routes and faults are taken away at the end.
class ServedInstaller {
public:
    explicit ServedInstaller(MakerService& service);
    ~ServedInstaller();
    ServedInstaller(const ServedInstaller&) = delete;
    ServedInstaller& operator=(const ServedInstaller&) = delete;
    bool ok() const { return m_ok; }
    bool serve();
    bool missing();
    // Bytes per second per connection, so that the download lasts.
    bool slow(int rate);

private:
    MakerService& m_service;
    bool m_ok = false;
};

// The stand-in programs' settings for a run; their journal is in the run's folder. Emulators that were
// started are told to leave at the end.
struct StandIns {
    explicit StandIns(const TempDir& dir, const wchar_t* runMs = L"300");
    ~StandIns();
    // Tells the emulators started so far to leave and waits for the installers still running.
    void endPrograms();
    std::wstring journalPath;
    ScopedEnvironment journal, payload, variant, version, scenario, run;
};

// The emulator's start record, once it is in the journal (records holds the journal read last).
const rapidjson::Value* emulatorStart(Journal& records, const std::wstring& journalPath, DWORD timeoutMs);
// Every start of the emulator that the journal holds, in order.
std::vector<const rapidjson::Value*> emulatorStarts(const Journal& records);

// A copy of the product started from a download folder under a tagged name, installing into a
// folder remembered from an earlier run (so that nothing lands on the drive with the most free
// space, which is the build machine's root here).
class ProductFlow : public ServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Remembers this folder for the next start (it is created).
    void rememberFolder(const std::wstring& installFolder);
    // Starts the product and clicks its install button once the first page shows it.
    void startAndInstall(const std::wstring& exeName = L"", const std::wstring& commandLine = L"");
    ProductRun& run() { return *m_run; }
    void endRun() { m_run.reset(); }

    TempDir dir;
    // Where the copy of the product is started from.
    std::wstring startFolder = dir.path();
    std::wstring folder = dir.file(L"QX Player 9\\");
    const std::string openId = uniqueOpenId();
    ServedInstaller served{service()};
    StandIns standIns{dir};
    SavedVariantKey m_key{L"Software\\tolmira\\QXPlayer9"};
    HWND window = nullptr;

private:
    std::wstring m_oldRemembered;
    std::unique_ptr<ProductRun> m_run;
};

}  // namespace qxtest
