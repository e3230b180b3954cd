// The model's part in the single-instance rule and in the installer's failure report.
#include "model/WJDownloaderModel.h"
#include "utility/WindowIPC.h"
#include "utility/log.h"
#include "utility/usystem.h"

// Lets the first instance hold a named mutex; a later one fails to get it, asks the running window
// to show itself and returns true.
bool WJDownloaderModel::popupExistPwnd() {
    utility::UniqueHandle mutex = utility::usystem::createNamedMutex(kInstanceName, false, true);
    if (mutex) {
        // Kept in the member, since a local handle would free the name on return.
        m_instanceMutex = std::move(mutex);
        writeLog("WJDownloaderModel::popupExistPwnd", __LINE__, L"CCmdLine::popupExistPwnd not exist");
        return false;
    }
    utility::WindowIPC other;
    if (other.open(kInstanceName, L"")) other.postData(kMsgShowMainWindow, 0, 0);
    writeLog("WJDownloaderModel::popupExistPwnd", __LINE__, L"WJDownloaderModel::popupExistPwnd exist");
    return true;
}

void WJDownloaderModel::setDeletePackageByExist() {
    writeLog("WJDownloaderModel::setDeletePackageByExist", __LINE__, L"delete package");
    // Only a mark: clear() deletes the installer after stopping the background work.
    deletePackageMark = true;
}
