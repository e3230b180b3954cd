// What the main window decides on a virtualisation answer, a repeated start and a close request.
#include "ui/MainFrameRules.h"

#include "app/ProductProfile.h"

namespace mainframe {

VtAction vtAnswerAction(bool vtEnabled, int variant, bool settled, int installState) {
    // A prompt over the download or install pages could close the window or switch the variant under the
    // running pipeline; a second prompt over the first would ask twice.
    if (settled || installState != 0) return VtAction::LogOnly;
    if (vtEnabled || variant != kVariantQX9) return VtAction::MarkChecked;
    return VtAction::ShowPrompt;
}

bool machineProbesNeeded(bool settled, int installState, bool probesRunning) {
    return !settled && installState == 0 && !probesRunning;
}

CloseAction closeAction(int installState, bool installTimedOut, int lastInstallError, bool finished) {
    const bool waitGaveUp = installTimedOut || (lastInstallError != 0 && lastInstallError != -1);
    if (installState == 2 && waitGaveUp) return CloseAction::SlowDiskBox;
    if (installState == 2) return CloseAction::InProgressBox;
    if (finished) return CloseAction::Quit;
    return CloseAction::QuitBox;
}

}  // namespace mainframe
