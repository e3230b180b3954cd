// Stand-in for the emulator's full installer: silent install into -path, reports to the downloader.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "tools/standins/standin.h"
#include "tools/standins/standin_contract.h"
#include "utility/handle.h"

namespace {

// Plays a silent installation for tests and leaves a trail of what it did. The command line and
// the environment are read first and written to the journal and the install log; then a loop steps
// from 0 to 100 percent, posting progress to the downloader's window and doing the real work,
// files first and registry second, at 40 percent. The variable failure steers the rest: zero runs
// to the end, while another value stops the loop after 50 percent and decides the final message
// and the exit code. The scenario can force a failure, crash the process or suppress the messages.
struct Arguments {
    bool silence = false;
    bool downloader = false;
    bool hasPath = false;
    std::wstring openId;
    std::wstring path;
    std::wstring language;
    std::vector<std::wstring> unknown;
};

// Matches the prefix without regard to case but keeps the value as typed: "-PATH=C:\QX" gives
// "C:\QX". On a mismatch value is left alone, so calls for different prefixes can be chained on
// one word.
bool takeValue(const std::wstring& word, const wchar_t* prefix, std::wstring& value) {
    size_t length = wcslen(prefix);
    if (_wcsnicmp(word.c_str(), prefix, length) != 0) return false;
    value = word.substr(length);
    return true;
}

// Sorts the words in any order; when an option is repeated, the later value replaces the earlier
// one.
Arguments parseArguments(const std::vector<std::wstring>& words) {
    Arguments args;
    for (const std::wstring& word : words) {
        if (_wcsicmp(word.c_str(), L"-silence") == 0) {
            args.silence = true;
        } else if (_wcsicmp(word.c_str(), L"-downloader") == 0) {
            args.downloader = true;
        } else if (takeValue(word, L"-path=", args.path)) {
            // Kept apart from the value, so that a bare "-path=" is journaled as an empty text and
            // a missing option as null.
            args.hasPath = true;
        } else if (!takeValue(word, L"-openid=", args.openId) && !takeValue(word, L"-language=", args.language)) {
            // Reached when no known option matched, so a misspelt one shows up in the journal
            // instead of vanishing.
            args.unknown.push_back(word);
        }
    }
    return args;
}

// The folder without its final separators, except for a drive root such as C:\.
std::wstring withoutFinalSlash(std::wstring folder) {
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder;
}

// A drive path (C:\...) or a network path (\\server\...); anything else would land relative to
// wherever the installer happens to run.
bool isFullPath(const std::wstring& path) {
    // The size test comes first and guards the three index reads. "C:" and "C:/QX" both fail here,
    // because the third character has to be a backslash.
    const bool drive = path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
    // A path shorter than two characters compares unequal here, so an empty path is refused too.
    return drive || path.compare(0, 2, L"\\\\") == 0;
}

// Gives an empty string when the shell cannot name the folder. The buffer has the MAX_PATH
// characters that SHGetFolderPathW expects.
std::wstring appDataFolder() {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
    return buffer;
}

// The downloader leaves the installer's own path there, in the ANSI code page, unterminated.
bool readHandOver(std::wstring& text) {
    std::wstring path = appDataFolder() + L"\\qxdownloader\\cachepath.data";
    // Sharing for writing lets the open succeed even while another process still holds the file
    // open to write it.
    utility::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    // False means the file could not be opened; an empty file returns true with empty text. The
    // start record keeps the two apart as null and "".
    if (!file) return false;
    // The bytes are collected whole before conversion, since a multi-byte character could straddle
    // two reads of 4096.
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
    text.clear();
    if (!bytes.empty()) {
        // The first call measures and the second converts. With the byte count passed explicitly,
        // no terminator is needed in the data or counted in size.
        int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        text.resize(size > 0 ? size : 0);
        if (size > 0) {
            ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], size);
        }
    }
    return true;
}

// The installer's own log, where the downloader's log collection looks for it.
void installLog(const std::wstring& text) {
    // Missing parent folders are created along with the last one. The result is not looked at, as
    // the folder usually exists after the first line and a real failure shows when the file is
    // opened.
    std::wstring folder = appDataFolder() + L"\\tolmira9\\log";
    ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    // With append access alone, writes land at the end of the file, so earlier lines survive.
    utility::UniqueHandle file(::CreateFileW((folder + L"\\wjinstall.log").c_str(), FILE_APPEND_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr));
    // Logging is best effort: without the file the installation goes on.
    if (!file) return;
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    wchar_t stamp[64];
    swprintf(stamp, 64, L"%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond, now.wMilliseconds);
    std::string line = standin::toUtf8(stamp + text) + "\r\n";
    DWORD written = 0;
    ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Several variants share a key: 1 and 4, and likewise 2 and 5. Numbers outside 1 to 5 get the last
// key, while the caller's fallback of 3 selects QXPlayer9 when the variable is unset.
const wchar_t* variantKey(long long variant) {
    switch (variant) {
    case 1: return L"Software\\tolmira\\QXPlayer";
    case 2: return L"Software\\tolmira\\QXPlayer64";
    case 3: return L"Software\\tolmira\\QXPlayer9";
    case 4: return L"Software\\tolmira\\QXPlayer";
    case 5: return L"Software\\tolmira\\QXPlayer64";
    default: return L"Software\\Wendamar2\\ruvarevo";
    }
}

// Owns one key under HKEY_CURRENT_USER, created if absent, and closes it at the end of its scope.
// A failed open is not reported by the constructor but by set, which then returns false, so
// checking set is enough.
class RegistryKey {
public:
    explicit RegistryKey(const wchar_t* path) {
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &m_key, nullptr) !=
            ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~RegistryKey() {
        if (m_key) ::RegCloseKey(m_key);
    }
    // A copy would close the same handle a second time.
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    bool set(const wchar_t* name, const std::wstring& value) {
        return m_key && ::RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

private:
    HKEY m_key = nullptr;
};

// Posts to the downloader's window, looked up again each time: the downloader may open it late.
void report(UINT message, WPARAM wParam) {
    HWND window = ::FindWindowExW(nullptr, nullptr, standin::kDownloaderWindowClass, nullptr);
    // Posting does not wait for the receiver, so a busy downloader cannot hold up the steps. A
    // missing window is no error; it is journaled as posted = false.
    bool posted = window && ::PostMessageW(window, message, wParam, 0);
    // The cast through INT_PTR brings the sign back, so a failure of -1 is journaled as -1 and not
    // as a huge number.
    standin::Record("post")
        .number("message", message)
        .number("wparam", static_cast<long long>(static_cast<INT_PTR>(wParam)))
        .flag("posted", posted)
        .write();
}

// Copies the emulator's programs and makes its data folder; 0 or a failure code.
int installFiles(const std::wstring& folder, std::vector<std::wstring>& copied) {
    // An existing folder is accepted, which allows installing over an earlier installation.
    int made = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return standin::kFailFiles;
    std::wstring source = standin::environment(standin::kPayloadVariable);
    if (source.empty()) source = standin::ownFolder();
    for (const wchar_t* program : standin::kEmulatorPrograms) {
        // A running emulator holds its file: the copy fails, as a real installer's would.
        if (!::CopyFileW((withoutFinalSlash(source) + L"\\" + program).c_str(), (folder + L"\\" + program).c_str(),
                         FALSE)) {
            // Stops at the first program that cannot be copied. Those before it stay in the folder
            // and in copied, so the journal shows how far it got.
            return standin::kFailFiles;
        }
        copied.push_back(program);
    }
    std::wstring vms = folder + L"\\vms";
    // An existing data folder is kept with its contents.
    if (!::CreateDirectoryW(vms.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return standin::kFailFiles;
    }
    return 0;
}

// The exception code becomes the exit code without the system's crash dialog, which would
// otherwise keep the process (and a test waiting for it) alive.
LONG WINAPI endOnCrash(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

void crash() {
    ::SetUnhandledExceptionFilter(endOnCrash);
    // Both the pointer and its target are volatile, so the optimizer has to perform the write
    // instead of dropping it.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    const std::vector<std::wstring> words = standin::programArguments();
    const Arguments args = parseArguments(words);
    const std::wstring scenario = standin::environment(standin::kScenarioVariable);
    const long long runMs = standin::environmentNumber(standin::kRunMsVariable, 200);
    // The loop sleeps ten times, as its first pass does not: 200 ms gives steps of 20 ms. Zero or
    // a negative duration means no waiting.
    const DWORD stepMs = static_cast<DWORD>(runMs > 0 ? runMs / 10 : 0);

    std::wstring handOver;
    // Imported the ordinary way, as an installer that does not guard against planting takes a DLL: a file
    // of this name in its own folder would be loaded before the system's.
    ULONG adapterBytes = 0;
    ::GetAdaptersInfo(nullptr, &adapterBytes);
    wchar_t image[MAX_PATH] = {}, current[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, image, MAX_PATH);
    ::GetCurrentDirectoryW(MAX_PATH, current);
    standin::Record start("start");
    start.text("cmdline", ::GetCommandLineW())
        .text("image", image)
        .text("current_folder", current)
        .texts("args", words)
        .flag("silence", args.silence)
        .flag("downloader", args.downloader)
        .text("openid", args.openId);
    if (args.hasPath) {
        start.text("path", args.path);
    } else {
        start.null("path");
    }
    if (!args.language.empty()) start.text("language", args.language);
    start.texts("unknown", args.unknown);
    if (readHandOver(handOver)) {
        start.text("handover", handOver);
    } else {
        start.null("handover");
    }
    start.flag("window", ::FindWindowExW(nullptr, nullptr, standin::kDownloaderWindowClass, nullptr) != nullptr)
        .text("scenario", scenario)
        .write();
    installLog(L"start: " + std::wstring(::GetCommandLineW()));

    // This scenario suppresses the messages to the window; the installation, the journal and the
    // log go on as usual.
    const bool silent = scenario == L"silent";
    int failure = 0;
    // A forced failure is settled before the path is looked at, so it wins over a missing path:
    // "fail:7" gives 7.
    if (scenario.compare(0, 5, L"fail:") == 0) {
        failure = static_cast<int>(wcstol(scenario.c_str() + 5, nullptr, 10));
        // "fail:" without a usable number parses as 0, which would mean success, so it becomes -1.
        if (failure == 0) failure = -1;
    } else if (!args.hasPath || !isFullPath(args.path)) {
        failure = standin::kFailNoPath;
    }

    for (int percent = 0; percent <= 100; percent += 10) {
        if (percent > 0) ::Sleep(stepMs);
        // Runs before the report of 30 and before the installation at 40, so the downloader has
        // seen 20 at most and no files were copied. The record has to be written first, as nothing
        // after crash() runs.
        if (scenario == L"crash" && percent == 30) {
            standin::Record("crash").write();
            crash();
        }
        // A failing run still reports 0 to 50, then waits one more step and leaves at 60, even if
        // the failure was known from the start.
        if (failure != 0 && percent > 50) break;
        if (!silent) report(standin::kMsgInstallProgress, static_cast<WPARAM>(percent));
        if (percent == 40 && failure == 0) {
            // Without the final separator the joined paths have no doubled one, and InstallDir is
            // stored in one form.
            const std::wstring folder = withoutFinalSlash(args.path);
            std::vector<std::wstring> copied;
            failure = installFiles(folder, copied);
            const long long variant = standin::environmentNumber(standin::kVariantVariable, 3);
            std::wstring version = standin::environment(standin::kVersionVariable);
            if (version.empty()) version = standin::kDefaultVersion;
            // The registry is written after the files succeeded, so a failed copy does not
            // register the folder.
            if (failure == 0) {
                RegistryKey key(variantKey(variant));
                if (!key.set(L"InstallDir", folder) || !key.set(L"Version", version)) failure = standin::kFailRegistry;
            }
            // Written on failure as well, with the programs copied so far and the code.
            standin::Record("install")
                .text("folder", folder)
                .texts("copied", copied)
                .number("variant", variant)
                .text("key", variantKey(variant))
                .text("version", version)
                .number("failure", failure)
                .write();
        }
    }

    int exitCode = 0;
    if (failure != 0) {
        if (!silent) report(standin::kMsgInstallFailed, static_cast<WPARAM>(static_cast<INT_PTR>(failure)));
        // A negative code travels unchanged in the message but ends the process with 1: 3 exits
        // with 3, -1 with 1.
        exitCode = failure > 0 ? failure : 1;
    } else if (!silent) {
        report(standin::kMsgInstallSucceeded, 0);
    }
    installLog(L"end: " + std::to_wstring(exitCode));
    standin::Record("end").number("failure", failure).number("exit", exitCode).write();
    return exitCode;
}
