// Drive and path helpers of the install-folder choice: fixed drives, drive scores, path checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace helper {
namespace disk {

// How a device query through "\\.\X:" went.
enum class DeviceAnswer {
    NotOpened,    // the device could not be opened
    QueryFailed,  // opened, but the control code was refused
    Answered,
};

// Every question the helpers below put to the system about drives. The process-wide set can be
// replaced, so that the scoring rules run on given drives: Wine answers neither the hot-plug nor
// the seek-penalty query, and no test machine has an SSD, an exFAT volume or 17 GB to spare.
class DriveQueries {
public:
    virtual ~DriveQueries() = default;
    // Root strings ("C:\") in the order the system lists them.
    virtual std::vector<std::wstring> logicalDrives() = 0;
    // GetDriveType of a root.
    virtual unsigned driveType(const std::wstring& root) = 0;
    // Free bytes available to the caller on the drive of root; false when they cannot be read.
    virtual bool freeBytes(const std::wstring& root, uint64_t& bytes) = 0;
    // File-system name of the volume of root ("NTFS", "FAT32", "exFAT"); false when unreadable.
    virtual bool fileSystemName(const std::wstring& root, std::wstring& name) = 0;
    // Storage hot-plug information of a drive ("C:").
    virtual DeviceAnswer hotplugInfo(const std::wstring& drive, bool& mediaRemovable, bool& deviceHotplug) = 0;
    // Seek-penalty property of a drive ("C:").
    virtual DeviceAnswer seekPenalty(const std::wstring& drive, bool& incursSeekPenalty) = 0;
};

// The queries in use; the system's own unless replaced.
DriveQueries& driveQueries();
// Replaces the queries (null puts the system's back) and returns the previous ones. Not for
// concurrent use: tests swap them while nothing else asks.
DriveQueries* setDriveQueries(DriveQueries* queries);

// Fixed drives that are not hot-pluggable, as roots, in the system's order.
std::vector<std::wstring> getFixedDrives();
// True unless the device can be opened and says neither removable media nor hot-plug; a device
// that cannot be opened is an ordinary disk.
bool isHotplugDrive(const std::wstring& root);
// Drive letter with its colon ("C:"): true when the device reports no seek penalty.
bool isSSD(const std::wstring& drive);
// Free megabytes of the drive, 0 on a file system other than FAT32 and NTFS, and times 1000 for an
// SSD with more than 17408 whole megabytes free. isSSD gets the SSD answer.
double getDriveScore(const std::wstring& root, bool& isSSD);
// Root of the fixed drive with the highest score (the first of equals), empty without drives.
std::wstring getBestDrive(bool& isSSD);
// Whether a path can be installed into: a drive letter whose drive has free space, and a rest
// without forbidden characters or blank parts.
bool isValidPath(const std::wstring& path);
// Free megabytes of the drive of path (its first three characters); 0 when unreadable.
double getFreeSpaceMB(const std::wstring& path);
// The same, but 0 on a file system other than FAT32 and NTFS.
double getUsableFreeSpaceMB(const std::wstring& path);
// Cleans up a path the user gave: backslashes only, no doubled ones, no outer spaces, and a final
// backslash.
void normalizePath(std::wstring& path);

}  // namespace disk
}  // namespace helper
