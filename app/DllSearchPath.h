// Where the process takes its DLLs from: the system folder, before anything else is loaded.
#pragma once

// The executable usually runs elevated from the Downloads folder, where Windows looks for a DLL
// before the system folder: wWinMain calls these two first, before anything loads a DLL.

// Restricts the DLL search of this process to the system folder (SetDefaultDllDirectories where
// the system has it; Windows 7 without update KB2533623 at least loses the current folder).
void restrictDllSearchPath();
// Loads every DLL of the executable's delay-import table now, each from the system folder, and
// binds all its functions. A DLL or function that is missing stops the process right here, as an
// ordinary import would have stopped its start.
void loadDelayedLibraries();
