// Collects the logs, packs them and uploads the archive when something went wrong.
#pragma once

#include <atomic>
#include <functional>
#include <string>

using UploadDone = std::function<void(bool success, const std::wstring& objectName)>;

// Background (a detached job, returns at once) or on the calling thread. done runs exactly once,
// at the end, on the job's thread. A set stop flag ends the upload's transfers (the upload then fails).
void uploadLogFile(bool async, UploadDone done, const std::atomic<bool>* stop = nullptr);

// The job itself with its folders given, for the caller above and for tests.
struct LogUploadPlaces {
    std::wstring logFolder;      // ...\downloader\ (with backslash)
    std::wstring appDataFolder;  // roaming application data (with backslash)
    std::wstring machineId;
    const std::atomic<bool>* stop = nullptr;  // ends the transfers when set; outlives the job
};
void runLogUpload(const LogUploadPlaces& places, const UploadDone& done);
