// Names shared by the stand-in emulator programs and the tests that drive them.
#pragma once

#include <windows.h>

#include <string>

namespace standin {

// Environment variables that steer the stand-ins; tools/standins/README.md describes each.
constexpr const wchar_t* kJournalVariable = L"QX_STANDIN_JOURNAL";
constexpr const wchar_t* kScenarioVariable = L"QX_STANDIN_SCENARIO";
constexpr const wchar_t* kRunMsVariable = L"QX_STANDIN_RUN_MS";
constexpr const wchar_t* kPayloadVariable = L"QX_STANDIN_PAYLOAD";
constexpr const wchar_t* kVariantVariable = L"QX_STANDIN_VARIANT";
constexpr const wchar_t* kVersionVariable = L"QX_STANDIN_VERSION";

// The downloader's hidden window, found by class name alone; the installer reports to it.
constexpr const wchar_t* kDownloaderWindowClass = L"{2266E930-7040-4A6B-B7C8-E44663785cdd}";
constexpr UINT kMsgInstallFailed = 11124;     // wParam = error code (signed)
constexpr UINT kMsgInstallSucceeded = 11125;  // wParam = 0
constexpr UINT kMsgInstallProgress = 11126;   // wParam = percent, 0 to 100

// Version written to the registry when the environment names none.
constexpr const wchar_t* kDefaultVersion = L"9.2.3.2";

// Failure codes of the installer itself (posted with 11124 and used as its exit code).
constexpr int kFailNoPath = 2;        // no -path= argument, or not a full path
constexpr int kFailFiles = 3;         // folder not created, or a program missing or not copied
constexpr int kFailRegistry = 4;      // the variant's key could not be written

// The resident programs (emulator, multi-instance manager, crash reporter) keep a hidden window
// of this class, titled with their file name, and a quit event named after their process id.
// Either WM_CLOSE to the window or setting the event ends them with exit code 0.
constexpr const wchar_t* kResidentWindowClass = L"QXStandinResident";
inline std::wstring quitEventName(DWORD pid) { return L"qx_standin_quit_" + std::to_wstring(pid); }

// The programs the installer puts into the install folder.
constexpr const wchar_t* kEmulatorPrograms[] = {L"ruvarevo.exe", L"wjconsole.exe", L"wjmultiplayer.exe",
                                                L"wjmultiplayerex.exe", L"bugreport.exe"};

}  // namespace standin
