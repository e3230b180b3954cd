// Collects the logs, packs them and uploads the archive when something went wrong.
#include "net/LogUpload.h"

#include <windows.h>

#include <mutex>

#include "app/ProductProfile.h"
#include "net/LogArchive.h"
#include "net/QXOSSUploadHelper.h"
#include "utility/AsyncJobs.h"
#include "utility/BlockPace.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/usystem.h"

namespace {

// Jobs share one work folder, so one waits for the other instead of emptying it underneath.
std::mutex g_workFolderLock;

}  // namespace

void runLogUpload(const LogUploadPlaces& places, const UploadDone& done) {
    static const char kFn[] = "uploadLogFile";
    std::lock_guard<std::mutex> guard(g_workFolderLock);
    writeLog(kFn, __LINE__, L"start upload file");
    const std::wstring work = places.logFolder + L"log_copy";
    // The user owns these folders and this process runs elevated: the log folder is held for the
    // whole job, a work folder that cannot be emptied without following a link is refused, and the
    // new one is made by this job and held while it is filled.
    // Both through the log folder's handle: an old work folder goes, a new one is made.
    utility::ufile::FolderChain logFolder, workFolder;
    bool ready = logFolder.hold(places.appDataFolder, places.logFolder, true);
    const utility::ufile::HeldFolder logs = logFolder.folder();
    ready = ready && (!logs.exists(L"log_copy") || utility::ufile::removeDirIn(logs, L"log_copy"));
    utility::UniqueHandle made;
    if (ready) {
        made = logs.open(L"log_copy", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                         FILE_DIRECTORY_FILE);
    }
    ready = ready && made && workFolder.hold(places.appDataFolder, work, false);
    made.reset();
    if (!ready) {
        writeLog(kFn, __LINE__, L"work folder refused: %s", work.c_str());
        if (done) done(false, L"");
        return;
    }

    const std::wstring collected = work + L"\\downloader_log_" + utility::usystem::getTimeStampText() + L".log";
    const std::vector<LogSource> sources = {
        {places.logFolder + L"downloader.log", 49152},
        {places.appDataFolder + L"tolmira9\\log\\wjinstall.log", 49152},
        {places.appDataFolder + L"tolmira9\\log\\wjrepairer.log", 16384},
    };
    if (!collectLogTails(collected, sources)) {
        if (done) done(false, L"");
        workFolder.release();
        utility::ufile::removeDirIn(logs, L"log_copy");
        return;
    }
    const std::wstring archive = collected + L".zip";
    if (!zipFiles(archive, {collected})) writeLog(kFn, __LINE__, L"zip file failed");

    writeLog(kFn, __LINE__, L"start upload file 2");
    std::wstring objectName;
    bool ok = QXOSSUploadHelper::uploadFile(archive, L"zip", L"application/zip", places.machineId, 1, objectName,
                                              places.stop);
    utility::paceBlock("log upload");
    if (done) done(ok, ok ? objectName : std::wstring());
    workFolder.release();
    utility::ufile::removeDirIn(logs, L"log_copy");
}

void uploadLogFile(bool async, UploadDone done, const std::atomic<bool>* stop) {
    LogUploadPlaces places;
    places.appDataFolder = utility::ufile::getAppDataFolder(true);
    places.logFolder = places.appDataFolder + L"downloader\\";
    places.machineId = ProductProfile::instance().getMachineId();
    places.stop = stop;
    if (!async) {
        runLogUpload(places, done);
        return;
    }
    startDetachedJob(JobKind::LogUpload, [places, done] { runLogUpload(places, done); });
}
