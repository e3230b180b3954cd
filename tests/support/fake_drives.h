// Given drives in place of the system's answers, for the drive scoring and path rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utility/disk.h"

namespace qxtest {

struct FakeDrive {
    std::wstring root;  // "D:\"
    double freeMB = 0;
    bool ssd = false;
    std::wstring fileSystem = L"NTFS";  // empty: the volume information cannot be read
    unsigned type = 3;                  // DRIVE_FIXED
    bool freeReadable = true;
    helper::disk::DeviceAnswer hotplugAnswer = helper::disk::DeviceAnswer::Answered;
    bool removableMedia = false;  // when the hot-plug query is answered
    bool hotplug = false;
    helper::disk::DeviceAnswer seekAnswer = helper::disk::DeviceAnswer::Answered;
};

// A fixed drive with the facts most rules look at.
FakeDrive drive(const wchar_t* root, double freeMB, bool ssd = false, const wchar_t* fileSystem = L"NTFS");

// Installs itself as the drive queries for its lifetime. Drives are looked up by letter in any case;
// an unknown drive answers nothing.
class FakeDrives : public helper::disk::DriveQueries {
public:
    explicit FakeDrives(std::vector<FakeDrive> drives);
    ~FakeDrives() override;
    FakeDrives(const FakeDrives&) = delete;
    FakeDrives& operator=(const FakeDrives&) = delete;

    std::vector<std::wstring> logicalDrives() override;
    unsigned driveType(const std::wstring& root) override;
    bool freeBytes(const std::wstring& root, uint64_t& bytes) override;
    bool fileSystemName(const std::wstring& root, std::wstring& name) override;
    helper::disk::DeviceAnswer hotplugInfo(const std::wstring& drive, bool& mediaRemovable,
                                           bool& deviceHotplug) override;
    helper::disk::DeviceAnswer seekPenalty(const std::wstring& drive, bool& incursSeekPenalty) override;

private:
    const FakeDrive* find(const std::wstring& path) const;

    std::vector<FakeDrive> m_drives;
    helper::disk::DriveQueries* m_previous;
};

}  // namespace qxtest
