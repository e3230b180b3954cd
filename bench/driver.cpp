// Benchmark driver: one segmented download (libcurl or WinINet), or a join or copy of part files, timed as one line.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "net/QXMulCurlDownloader.h"
#include "net/QXMulHttpDownloader.h"
#include "net/SegmentedDownload.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/log.h"
#include "utility/log_writer.h"

namespace {

// A log writer of our own: the process-wide one is never flushed at exit, and the script reads the log's times.
std::atomic<LogFileWriter*> g_log{nullptr};
void toLog(const char* bytes, size_t count) {
    if (LogFileWriter* writer = g_log.load()) writer->append(bytes, count);
}

// The product's default rule could pick one segment after a slow probe; the bench compares two.
class FixedCount : public qxseg::SegmentCountCache {
public:
    explicit FixedCount(int count) : m_count(count) {}
    int getThreadCount() override { return m_count; }
    void setThreadCount(int) override {}

private:
    int m_count;
};

struct Options {
    std::wstring stack;  // curl, wininet, join or copy
    std::wstring url;
    std::wstring out;
    std::wstring log;
    std::vector<std::wstring> parts;
    unsigned long long stopAfter = 0;  // 0: never
    DWORD stopGraceMs = 1000;
};

double seconds(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e7;
}

struct Clock {
    LARGE_INTEGER frequency{}, start{};
    double userStart = 0, kernelStart = 0;
    Clock() {
        ::QueryPerformanceFrequency(&frequency);
        cpu(userStart, kernelStart);
        ::QueryPerformanceCounter(&start);
    }
    static void cpu(double& user, double& kernel) {
        FILETIME created, exited, k, u;
        ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &k, &u);
        user = seconds(u);
        kernel = seconds(k);
    }
    double wall() const {
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    }
};

std::string narrow(const std::wstring& text) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &result[0], size, nullptr, nullptr);
    return result;
}

std::string partSizes(const std::wstring& target) {
    std::string sizes;
    for (int i = 0; i < 2; ++i) {
        if (i > 0) sizes += ",";
        sizes += std::to_string(qxseg::fileSize64(qxseg::partPath(target, i)));
    }
    return sizes;
}

// One line the script parses: key=value pairs after "RESULT"; the process ends right after in the exit path.
void printResult(const Options& options, const Clock& clock, bool ok, const char* stopped, int32_t code,
                 int32_t system, const std::string& partsAtStop = "-") {
    double wall = clock.wall();
    double user = 0, kernel = 0;
    Clock::cpu(user, kernel);
    std::printf("RESULT stack=%s ok=%d stopped=%s wall_s=%.3f cpu_s=%.3f user_s=%.3f kernel_s=%.3f "
                "target_bytes=%llu part_bytes=%s part_bytes_at_stop=%s code=%d system=%d\n",
                narrow(options.stack).c_str(), ok ? 1 : 0, stopped, wall,
                (user - clock.userStart) + (kernel - clock.kernelStart), user - clock.userStart,
                kernel - clock.kernelStart, qxseg::fileSize64(options.out), partSizes(options.out).c_str(),
                partsAtStop.c_str(), static_cast<int>(code), static_cast<int>(system));
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr,
                 "usage: qx_bench_driver --stack curl|wininet --url URL --out PATH [--stop-after-bytes N]"
                 " [--stop-grace-ms MS] [--log PATH]\n"
                 "       qx_bench_driver --join|--copy --out PATH --part PATH --part PATH\n");
    return 2;
}

bool parse(int argc, wchar_t** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == L"--join") {
            options.stack = L"join";
        } else if (arg == L"--copy") {
            options.stack = L"copy";
        } else if (!hasValue) {
            return false;
        } else if (arg == L"--stack") {
            options.stack = argv[++i];
        } else if (arg == L"--url") {
            options.url = argv[++i];
        } else if (arg == L"--out") {
            options.out = argv[++i];
        } else if (arg == L"--part") {
            options.parts.push_back(argv[++i]);
        } else if (arg == L"--log") {
            options.log = argv[++i];
        } else if (arg == L"--stop-after-bytes") {
            options.stopAfter = _wcstoui64(argv[++i], nullptr, 10);
        } else if (arg == L"--stop-grace-ms") {
            options.stopGraceMs = static_cast<DWORD>(_wtoi(argv[++i]));
        } else {
            return false;
        }
    }
    if (options.out.empty()) return false;
    if (options.stack == L"join" || options.stack == L"copy") return !options.parts.empty();
    return (options.stack == L"curl" || options.stack == L"wininet") && !options.url.empty();
}

int runJoin(const Options& options) {
    unsigned long long total = 0;
    for (const auto& part : options.parts) total += qxseg::fileSize64(part);
    if (total == 0 || total > 0xFFFFFFFFull) {
        std::fprintf(stderr, "join: parts missing or 4 GiB and more\n");
        return 1;
    }
    ::DeleteFileW(options.out.c_str());
    int32_t code = 0, system = 0;
    Clock clock;
    // The codes of the libcurl downloader's join; only their being set matters here.
    bool ok = qxseg::joinParts(options.out, options.parts, static_cast<uint32_t>(total), qxseg::kCurlCodes.join, code,
                               system, "bench::join");
    printResult(options, clock, ok, "no", code, system);
    return ok ? 0 : 1;
}

// The same work as the join with plain 1 MiB reads and writes: tells Wine's file costs from the join's own.
int runCopy(const Options& options) {
    ::DeleteFileW(options.out.c_str());
    Clock clock;
    bool ok = true;
    HANDLE out =
        ::CreateFileW(options.out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<char> buffer(1048576);
    for (const auto& part : options.parts) {
        HANDLE in = ::CreateFileW(part.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD read = 0, written = 0;
        while (in != INVALID_HANDLE_VALUE && ::ReadFile(in, buffer.data(), 1048576, &read, nullptr) && read > 0) {
            ok = ok && ::WriteFile(out, buffer.data(), read, &written, nullptr) && written == read;
        }
        ok = ok && in != INVALID_HANDLE_VALUE;
        if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
        ::DeleteFileW(part.c_str());
    }
    ok = ok && out != INVALID_HANDLE_VALUE;
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    printResult(options, clock, ok, "no", 0, 0);
    return ok ? 0 : 1;
}

struct Download {
    const Options* options = nullptr;
    qxseg::SegmentedSettings settings;
    std::atomic<bool> stop{false};
    std::string partsAtStop = "-";  // what the part files held when the flag was set
    bool ok = false;
    int32_t code = 0, system = 0;
    QXMulCurlDownloader* curl = nullptr;
    QXMulHttpDownloader* wininet = nullptr;

    static DWORD WINAPI thread(void* self) {
        auto* download = static_cast<Download*>(self);
        const Options& o = *download->options;
        // The cache flag true: part files of an interrupted run are resumed, as the product does.
        download->ok = download->curl != nullptr
                           ? download->curl->downloadFile(o.url, o.out, download->code, download->system)
                           : download->wininet->downloadFile(o.url, o.out, true, download->code, download->system);
        return 0;
    }
};

// Pumps this thread's messages (the heartbeat's timer lives here) until the worker, when given, ends or
// timeoutMs passes.
bool pumpUntilFinished(HANDLE worker, DWORD timeoutMs) {
    DWORD begin = ::GetTickCount();
    DWORD handles = worker != nullptr ? 1 : 0;
    for (;;) {
        DWORD elapsed = ::GetTickCount() - begin;
        if (elapsed >= timeoutMs) return false;
        DWORD result = ::MsgWaitForMultipleObjects(handles, &worker, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        if (handles != 0 && result == WAIT_OBJECT_0) return true;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

int runDownload(const Options& options) {
    UiTaskDispatcher dispatcher;
    FixedCount count(2);
    Download download;
    download.options = &options;
    download.settings.countCache = &count;
    download.settings.stopFlag = &download.stop;
    download.settings.dispatcher = &dispatcher;
    // Frequent enough to stop within a few MiB of the mark.
    download.settings.heartbeatMs = 20;
    QXMulCurlDownloader curl(download.settings);
    QXMulHttpDownloader wininet(download.settings);
    qxseg::ProgressFunc progress = [&download, &options](int, uint32_t, uint32_t done) {
        if (options.stopAfter == 0 || done < options.stopAfter || download.stop.load()) return;
        download.partsAtStop = partSizes(options.out);
        download.stop.store(true);
    };
    if (options.stack == L"curl") {
        curl.setProgress(progress);
        download.curl = &curl;
    } else {
        wininet.setProgress(progress);
        download.wininet = &wininet;
    }

    Clock clock;
    HANDLE worker = ::CreateThread(nullptr, 0, &Download::thread, &download, 0, nullptr);
    if (worker == nullptr) return 1;
    while (!pumpUntilFinished(worker, 50)) {
        if (!download.stop.load()) continue;
        // Stop asked: a downloader that does not end within the grace is ended with the process, like a
        // user killing it; its part files stay as written.
        if (pumpUntilFinished(worker, options.stopGraceMs)) break;
        printResult(options, clock, false, "exit", 0, 0, download.partsAtStop);
        ::TerminateProcess(::GetCurrentProcess(), 0);
    }
    ::CloseHandle(worker);
    const char* stopped = !download.stop.load() ? "no" : (download.ok ? "late" : "flag");
    printResult(options, clock, download.ok, stopped, download.code, download.system, download.partsAtStop);
    // Lets the heartbeat's last posted task run before the dispatcher goes.
    pumpUntilFinished(nullptr, 50);
    if (download.stop.load()) return 0;
    return download.ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage();
    std::unique_ptr<LogFileWriter> writer;
    if (!options.log.empty()) {
        writer = std::make_unique<LogFileWriter>(options.log);
        g_log.store(writer.get());
        common::LogStream::setTarget(&toLog);
        setLogSink(&fileLogSink);
    }
    int result = options.stack == L"join"   ? runJoin(options)
                 : options.stack == L"copy" ? runCopy(options)
                                            : runDownload(options);
    // Every thread that logs has ended: the last lines reach the file.
    setLogSink(nullptr);
    g_log.store(nullptr);
    writer.reset();
    return result;
}
