// Collects the logs, packs them and uploads the archive when something went wrong.
#pragma once

#include <functional>
#include <string>

using UploadDone = std::function<void(bool success, const std::wstring& objectName)>;

// Background (a detached job, returns at once) or on the calling thread. done runs exactly once,
// at the end, on the job's thread.
void uploadLogFile(bool async, UploadDone done);

// The job itself with its folders given, for the caller above and for tests.
struct LogUploadPlaces {
    std::wstring logFolder;      // ...\downloader\ (with backslash)
    std::wstring appDataFolder;  // roaming application data (with backslash)
    std::wstring machineId;
};
void runLogUpload(const LogUploadPlaces& places, const UploadDone& done);
