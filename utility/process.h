// Starting programs (shell, CreateProcess, run-and-wait) and listing the running processes.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "utility/handle.h"

namespace utility {
namespace process {

// Executable file name (as the system reports it, without folder) to process id.
using ProcessMap = std::map<std::wstring, DWORD>;

// ShellExecute of a program the caller built, with "runas" on Vista and later when asked.
// Parameters are passed on as they are: the caller quotes values that come from outside.
bool shell(const std::wstring& file, const std::wstring& parameters, bool runAs, bool show);

// CreateProcess of "\"file\" parameters" in a new console. Returns the process handle (empty on
// failure) and, when asked, its id.
UniqueHandle create(const std::wstring& file, const std::wstring& parameters, bool show,
                    DWORD* processId = nullptr);

// create, then wait up to waitMs: true at once for a wait of 0, else true only for exit code 0.
// A process that outlives the wait keeps running.
bool execute(const std::wstring& file, const std::wstring& parameters, bool show, DWORD waitMs);

// Every running process by name; when names repeat, the first one listed wins. Failures are
// logged and leave the map as it was.
bool getProcessRunningMac(ProcessMap& processes);
// The same listing for the emulator checks; its failures go to the debugger output only.
bool listProcesses(ProcessMap& processes);

// One command-line argument in the form CommandLineToArgvW and the C runtime split back into the
// same text: left as it is when it has no blank or quote, else in quotes with quotes and the
// backslashes before them escaped.
std::wstring quoteArgument(const std::wstring& argument);

// Where a program named without any folder is run from: the system folder, with ".exe" added when
// the name has no extension; a name with a folder or drive is kept. Never the current or the
// downloader's own folder, where anyone may have put a file of that name.
std::wstring programPath(const std::wstring& file, const std::wstring& systemFolder);

}  // namespace process
}  // namespace utility
