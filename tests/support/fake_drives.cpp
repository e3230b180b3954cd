// Given drives in place of the system's answers, for the drive scoring and path rules.
#include "support/fake_drives.h"

#include <cwctype>

namespace qxtest {

// Answers drive questions from a list that the test gives. While a FakeDrives object lives, it is
// the installed set of drive queries: a query looks its root up by letter through find and reports
// the fields of the matching FakeDrive, and a root outside the list gets that query's failure
// answer. The free function here builds a list entry and leaves the fields it does not take at
// their defaults.
FakeDrive drive(const wchar_t* root, double freeMB, bool ssd, const wchar_t* fileSystem) {
    FakeDrive d;
    d.root = root;
    d.freeMB = freeMB;
    d.ssd = ssd;
    d.fileSystem = fileSystem;
    return d;
}


using helper::disk::DeviceAnswer;

// setDriveQueries hands back the queries installed before; the destructor reinstates them, so
// nested objects must end in reverse order.
FakeDrives::FakeDrives(std::vector<FakeDrive> drives)
    : m_drives(std::move(drives)), m_previous(helper::disk::setDriveQueries(this)) {}

FakeDrives::~FakeDrives() { helper::disk::setDriveQueries(m_previous); }

const FakeDrive* FakeDrives::find(const std::wstring& path) const {
    // Only the first two characters count: d:\temp finds the drive with root D:\, while
    // \\server\share has no colon in second place and finds nothing.
    if (path.size() < 2 || path[1] != L':') return nullptr;
    for (const FakeDrive& drive : m_drives) {
        if (std::towupper(drive.root[0]) == std::towupper(path[0])) return &drive;
    }
    return nullptr;
}

std::vector<std::wstring> FakeDrives::logicalDrives() {
    std::vector<std::wstring> roots;
    for (const FakeDrive& drive : m_drives) roots.push_back(drive.root);
    return roots;
}

unsigned FakeDrives::driveType(const std::wstring& root) {
    const FakeDrive* drive = find(root);
    return drive == nullptr ? 1 : drive->type;  // DRIVE_NO_ROOT_DIR
}

bool FakeDrives::freeBytes(const std::wstring& root, uint64_t& bytes) {
    const FakeDrive* drive = find(root);
    if (drive == nullptr || !drive->freeReadable) return false;
    // 1.5 MB becomes 1572864 bytes; a fraction of a byte is cut off.
    bytes = static_cast<uint64_t>(drive->freeMB * 1048576.0);
    return true;
}

bool FakeDrives::fileSystemName(const std::wstring& root, std::wstring& name) {
    const FakeDrive* drive = find(root);
    if (drive == nullptr || drive->fileSystem.empty()) return false;
    name = drive->fileSystem;
    return true;
}

DeviceAnswer FakeDrives::hotplugInfo(const std::wstring& root, bool& mediaRemovable, bool& deviceHotplug) {
    const FakeDrive* drive = find(root);
    if (drive == nullptr) return DeviceAnswer::NotOpened;
    mediaRemovable = drive->removableMedia;
    deviceHotplug = drive->hotplug;
    return drive->hotplugAnswer;
}

DeviceAnswer FakeDrives::seekPenalty(const std::wstring& root, bool& incursSeekPenalty) {
    const FakeDrive* drive = find(root);
    if (drive == nullptr) return DeviceAnswer::NotOpened;
    incursSeekPenalty = !drive->ssd;
    return drive->seekAnswer;
}

}  // namespace qxtest
