// What the main window decides on a virtualisation answer, a repeated start and a close request, as pure functions.
#pragma once

namespace mainframe {

// What a virtualisation answer does.
enum class VtAction {
    LogOnly,      // the answer is no longer needed: the environment was settled or the install has begun
    MarkChecked,  // the environment counts as checked (a pending install click goes on)
    ShowPrompt,   // offer QXPlayer5 instead of QXPlayer9
};
// settled: the environment was checked, or the VT prompt is already open. Only QXPlayer9 needs
// virtualisation; every other variant takes any answer as "checked".
VtAction vtAnswerAction(bool vtEnabled, int variant, bool settled, int installState);

// Whether the machine probes must run (again): only while the window still waits for their answer and
// no earlier run is under way.
bool machineProbesNeeded(bool settled, int installState, bool probesRunning);

// What a close request (close button or WM_CLOSE with wParam 0) does.
enum class CloseAction {
    SlowDiskBox,    // "退出安装" / "继续等待"
    InProgressBox,  // "好的" only
    Quit,           // end the message loop at once
    QuitBox,        // the quit confirmation for the install state
};
// lastInstallError is the installer run's last error code (0 when none): a wait that timed out or failed
// leaves the installer's end unknown, so the user may still leave; -1 (not started) ends the install.
CloseAction closeAction(int installState, bool installTimedOut, int lastInstallError, bool finished);

}  // namespace mainframe
