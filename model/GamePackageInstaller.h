// Game packages downloaded and installed through the console tool on their own thread, told to the owner.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/AddOnRules.h"
#include "model/GameAddOn.h"
#include "net/HttpDownloader.h"
#include "utility/WorkerThread.h"
#include "utility/handle.h"

class WJDownloaderModel;

class GamePackageInstaller : private utility::CHttpDownloader::IHttpDownloadSink {
public:
    // Each runs on the user-interface thread, in this order; an empty one is skipped.
    struct Events {
        // The download of entry number (from 1) of count begins.
        std::function<void(size_t number, size_t count, std::wstring name)> entryStarted;
        // At most once a second per download, and once more when it is complete.
        std::function<void(int64_t downloaded, int64_t total)> progress;
        // The packages are being installed (after the resolution was set).
        std::function<void()> installBegins;
        // Installed, the shortcut made and the emulator started with the last package: hide and quit.
        std::function<void(std::wstring package)> finished;
    };

    explicit GamePackageInstaller(WJDownloaderModel& model);
    // Stops a running download and drops the events still queued.
    ~GamePackageInstaller() override;
    GamePackageInstaller(const GamePackageInstaller&) = delete;
    GamePackageInstaller& operator=(const GamePackageInstaller&) = delete;

    Events events;

    // Takes the model's entries and install folder and starts the thread; false when it already runs.
    bool start();
    // Ends the transfer and the waits for the console tool, then waits for the thread (bounded).
    void stop();
    // Waits for the thread to end (tests).
    void wait() { m_thread.stop(INFINITE); }

private:
    struct Package {
        std::wstring file;
        std::wstring packageName;
    };

    void _threadDownloadApk();
    // Downloads one entry to its file through the .tmp file; false when refused.
    bool _downloadEntry(const GameAddOn& entry, std::wstring& resolution, Package& package);
    // Runs the console tool hidden and waits up to waitMs (or until stopped); true for exit code 0.
    bool _runConsole(const std::wstring& arguments, DWORD waitMs);
    void _report(int64_t written, int64_t total, bool final);
    bool onProgress(const char* data, DWORD length, int64_t written, int64_t total) override;
    template <typename F>
    void _post(F f);

    WJDownloaderModel& m_model;
    std::vector<GameAddOn> m_entries;
    std::wstring m_installPath;
    ProgressPace m_pace;
    std::atomic<bool> m_stop{false};
    utility::UniqueHandle m_stopEvent{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // The client outlives the thread that uses it: members are destroyed in reverse order.
    utility::CHttpDownloader m_http;
    WorkerThread m_thread;
};
