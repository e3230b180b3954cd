// The model's segment-count cache: the "th_count_" file of the configured version in the install folder.
#include "model/WJDownloaderModel.h"

int WJDownloaderModel::getThreadCount() {
    std::lock_guard<std::mutex> lock(m_threadCountLock);
    // Folder and version are looked up on each call: the user may still change the folder, and
    // the configuration may switch to another entry before the first download.
    m_threadCountFile.retarget(getInstallPath(), getPlayerConfig().version);
    return m_threadCountFile.getThreadCount();
}

void WJDownloaderModel::setThreadCount(int count) {
    std::lock_guard<std::mutex> lock(m_threadCountLock);
    m_threadCountFile.retarget(getInstallPath(), getPlayerConfig().version);
    m_threadCountFile.setThreadCount(count);
}
