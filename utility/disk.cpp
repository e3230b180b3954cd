// Drive and path helpers of the install-folder choice: fixed drives, drive scores, path checks.
#include "utility/disk.h"

#include <windows.h>
#include <winioctl.h>

#include <atomic>

#include "utility/handle.h"
#include "utility/ustring.h"

namespace helper {
namespace disk {

namespace {

// Answers which drive suits an install and whether a path can be used. Every question about drives
// goes through driveQueries(), which reads one shared atomic pointer, so a set installed with
// setDriveQueries steers all the helpers. getBestDrive takes the roots from getFixedDrives, which
// drops hot-plug drives, and compares their getDriveScore, built from free space, file system and
// seek penalty. The path helpers cut the first three characters off as the root and ask about that
// drive.
constexpr double kBytesPerMB = 1048576.0;
// An SSD with more than this many whole megabytes free is preferred over any hard disk.
constexpr uint64_t kSsdBoostMB = 17408;

// A drive without media must fail quietly instead of asking the user to insert a disk.
class QuietDriveErrors {
public:
    // The mode belongs to the calling thread, so other threads keep theirs. It is put back only if
    // it was really changed.
    QuietDriveErrors() { m_set = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &m_old) != FALSE; }
    ~QuietDriveErrors() {
        if (m_set) ::SetThreadErrorMode(m_old, nullptr);
    }
    QuietDriveErrors(const QuietDriveErrors&) = delete;
    QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;

private:
    DWORD m_old = 0;
    bool m_set = false;
};

// "C:\" becomes "\\.\C:". The final backslash has to go, since with it the name would mean the
// root folder and not the volume.
std::wstring devicePath(const std::wstring& drive) { return L"\\\\.\\" + drive.substr(0, 2); }

class SystemDriveQueries : public DriveQueries {
public:
    // The first call asks for the size, the second fills a list of zero-terminated strings. For C:
    // and D: that is 8 characters, and the loop steps from 0 to 4 to 8.
    std::vector<std::wstring> logicalDrives() override {
        std::vector<std::wstring> roots;
        DWORD needed = ::GetLogicalDriveStringsW(0, nullptr);
        if (needed == 0) return roots;
        std::wstring buffer(needed + 1, L'\0');
        DWORD length = ::GetLogicalDriveStringsW(needed, &buffer[0]);
        // A length above the size asked for means that the list grew between the two calls; the
        // result is then empty, as after a failure.
        if (length == 0 || length > needed) return roots;
        for (size_t at = 0; at < length && buffer[at] != L'\0';) {
            std::wstring root(buffer.c_str() + at);
            at += root.size() + 1;
            roots.push_back(root);
        }
        return roots;
    }

    unsigned driveType(const std::wstring& root) override { return ::GetDriveTypeW(root.c_str()); }

    bool freeBytes(const std::wstring& root, uint64_t& bytes) override {
        QuietDriveErrors quiet;
        ULARGE_INTEGER available = {};
        if (!::GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return false;
        bytes = available.QuadPart;
        return true;
    }

    bool fileSystemName(const std::wstring& root, std::wstring& name) override {
        QuietDriveErrors quiet;
        wchar_t buffer[MAX_PATH + 1] = {};
        if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, buffer, MAX_PATH + 1)) {
            return false;
        }
        name = buffer;
        return true;
    }

    DeviceAnswer hotplugInfo(const std::wstring& drive, bool& mediaRemovable, bool& deviceHotplug) override {
        // Asks for read and write access, unlike seekPenalty. A caller who is refused it gets
        // NotOpened, which isHotplugDrive takes for an ordinary disk.
        utility::UniqueHandle device(::CreateFileW(devicePath(drive).c_str(), GENERIC_READ | GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                   nullptr));
        // The two output flags are written only together with Answered; on the other answers they
        // keep the caller's values.
        if (!device) return DeviceAnswer::NotOpened;
        STORAGE_HOTPLUG_INFO info = {};
        DWORD returned = 0;
        if (!::DeviceIoControl(device.get(), IOCTL_STORAGE_GET_HOTPLUG_INFO, nullptr, 0, &info, sizeof(info),
                               &returned, nullptr)) {
            return DeviceAnswer::QueryFailed;
        }
        mediaRemovable = info.MediaRemovable != 0;
        deviceHotplug = info.DeviceHotplug != 0;
        return DeviceAnswer::Answered;
    }

    DeviceAnswer seekPenalty(const std::wstring& drive, bool& incursSeekPenalty) override {
        // No access rights are needed to ask for a property.
        utility::UniqueHandle device(::CreateFileW(devicePath(drive).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
        if (!device) return DeviceAnswer::NotOpened;
        STORAGE_PROPERTY_QUERY query = {};
        query.PropertyId = static_cast<STORAGE_PROPERTY_ID>(7);  // StorageDeviceSeekPenaltyProperty
        query.QueryType = PropertyStandardQuery;
        DEVICE_SEEK_PENALTY_DESCRIPTOR reply = {};
        DWORD returned = 0;
        if (!::DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &reply,
                               sizeof(reply), &returned, nullptr)) {
            return DeviceAnswer::QueryFailed;
        }
        incursSeekPenalty = reply.IncursSeekPenalty != 0;
        return DeviceAnswer::Answered;
    }
};

SystemDriveQueries g_systemQueries;
// Never null, because setDriveQueries turns null into the system's set. The pointer owns nothing,
// so a replacement must live until it is swapped out again.
std::atomic<DriveQueries*> g_queries{&g_systemQueries};

// The comparison is exact and case-sensitive, so "exFAT" and "ReFS" both fail.
bool isPlainFileSystem(const std::wstring& name) { return name == L"FAT32" || name == L"NTFS"; }

// False when the volume information can be read and names another file system.
bool hasUsableFileSystem(const std::wstring& root) {
    std::wstring name;
    // An unreadable name short-circuits to true, so a failed query alone doesn't rule a drive out.
    return !driveQueries().fileSystemName(root, name) || isPlainFileSystem(name);
}

bool isSpace(wchar_t c) { return c == L' '; }

// Backslashes only, and no two of them in a row.
std::wstring singleBackslashes(const std::wstring& path) {
    // Comparing with the last character written shrinks a run of any length to one backslash,
    // whereas normalizePath works in pairs and leaves two of three.
    std::wstring out;
    out.reserve(path.size());
    for (wchar_t c : path) {
        if (c == L'/') c = L'\\';
        if (c == L'\\' && !out.empty() && out.back() == L'\\') continue;
        out += c;
    }
    return out;
}

bool isDriveRoot(const std::wstring& root) {
    return root.size() == 3 && ((root[0] >= L'a' && root[0] <= L'z') || (root[0] >= L'A' && root[0] <= L'Z')) &&
           root[1] == L':' && root[2] == L'\\';
}

}  // namespace

DriveQueries& driveQueries() { return *g_queries.load(); }

// Null stands for the system's set in both directions, so the returned value can be handed
// straight back to restore what was there before.
DriveQueries* setDriveQueries(DriveQueries* queries) {
    DriveQueries* previous = g_queries.exchange(queries != nullptr ? queries : &g_systemQueries);
    return previous == &g_systemQueries ? nullptr : previous;
}

std::vector<std::wstring> getFixedDrives() {
    std::vector<std::wstring> fixed;
    for (const std::wstring& root : driveQueries().logicalDrives()) {
        // External USB disks can report DRIVE_FIXED too, hence the second question. It comes last
        // so that only fixed drives have their device opened.
        if (driveQueries().driveType(root) == DRIVE_FIXED && !isHotplugDrive(root)) fixed.push_back(root);
    }
    return fixed;
}

bool isHotplugDrive(const std::wstring& root) {
    bool mediaRemovable = false, deviceHotplug = false;
    switch (driveQueries().hotplugInfo(root.substr(0, 2), mediaRemovable, deviceHotplug)) {
        case DeviceAnswer::NotOpened:
            return false;
        case DeviceAnswer::QueryFailed:
            return true;
        case DeviceAnswer::Answered:
            break;
    }
    return mediaRemovable || deviceHotplug;
}

bool isSSD(const std::wstring& drive) {
    // Starts as true so that nothing but an explicit "no seek penalty" makes a drive an SSD.
    bool incursSeekPenalty = true;
    return driveQueries().seekPenalty(drive.substr(0, 2), incursSeekPenalty) == DeviceAnswer::Answered &&
           !incursSeekPenalty;
}

// An SSD with 20000 MB free scores 20,000,000, a hard disk with 2 TB free 2,097,152. ssd stays
// false on a refused file system, because the function returns before isSSD is asked.
double getDriveScore(const std::wstring& root, bool& ssd) {
    ssd = false;
    const std::wstring drive = root.substr(0, 3);
    uint64_t bytes = 0;
    // Unreadable free space counts as none, but the drive goes on through the other checks and can
    // still be reported as an SSD.
    if (!driveQueries().freeBytes(drive, bytes)) bytes = 0;
    if (!hasUsableFileSystem(drive)) return 0;
    double score = static_cast<double>(bytes) / kBytesPerMB;
    ssd = isSSD(root.substr(0, 2));
    // The integer division drops the fraction, so 17408.9 MB free is still 17408 and gets no
    // boost; 17409 MB does.
    if (ssd && bytes / 1048576 > kSsdBoostMB) score *= 1000;
    return score;
}

std::wstring getBestDrive(bool& ssd) {
    std::wstring best;
    // Below the lowest possible score, so that a drive scoring 0 is still chosen when there is
    // nothing better. The strict comparison below keeps the first of equals.
    double bestScore = -1.0;
    bool bestSSD = false;
    for (const std::wstring& root : getFixedDrives()) {
        bool driveSSD = false;
        double score = getDriveScore(root, driveSSD);
        if (score > bestScore) {
            bestScore = score;
            best = root;
            bestSSD = driveSSD;
        }
    }
    ssd = bestSSD;
    return best;
}

// "d:/games//foo" becomes "d:\games\foo\", which splits into the root "d:\" and the rest
// "games\foo\"; the loop then checks the parts "games" and "foo".
bool isValidPath(const std::wstring& path) {
    std::wstring clean = singleBackslashes(utility::toLower(path));
    size_t first = clean.find_first_not_of(L'\\');
    // Outer backslashes go first, so "\\server\share" starts with "ser" and fails as a drive root.
    // A path of backslashes alone becomes empty and fails the length check.
    clean = first == std::wstring::npos ? std::wstring() : clean.substr(first, clean.find_last_not_of(L'\\') - first + 1);
    // The added backslash completes a bare "d:" to the root "d:\" and closes the last part, which
    // the loop below would otherwise not see.
    clean = utility::trim(clean + L'\\');
    if (clean.size() < 3) return false;
    // Only a drive letter makes a root: "..\" or a share name would otherwise pass on the free
    // space of whatever folder they name.
    const std::wstring root = clean.substr(0, 3);
    if (!isDriveRoot(root)) return false;
    uint64_t bytes = 0;
    if (!driveQueries().freeBytes(root, bytes) || bytes == 0) return false;
    // For a bare root the rest is empty, the loop finds nothing to check and the path is valid.
    const std::wstring rest = utility::trim(clean.substr(3));
    // The colon of the drive is already cut off, so a second one, as in "c:\a:b", is refused here.
    if (rest.find_first_of(L"/:*?\"<>|") != std::wstring::npos) return false;
    size_t start = 0;
    for (size_t at = rest.find(L'\\'); at != std::wstring::npos; at = rest.find(L'\\', start)) {
        if (utility::trim(rest.substr(start, at - start)).empty()) return false;
        start = at + 1;
    }
    return true;
}

// Keeps the fraction, unlike the whole megabytes compared for the SSD boost. A path shorter than
// three characters is passed on as it is.
double getFreeSpaceMB(const std::wstring& path) {
    uint64_t bytes = 0;
    if (!driveQueries().freeBytes(path.substr(0, 3), bytes)) return 0;
    return static_cast<double>(bytes) / kBytesPerMB;
}

double getUsableFreeSpaceMB(const std::wstring& path) {
    if (!hasUsableFileSystem(path.substr(0, 3))) return 0;
    return getFreeSpaceMB(path);
}

// "  d:/a//b " becomes "d:\a\b\". The backslashes are settled first, then the outer spaces, and
// the final backslash comes last so that it follows the last real character.
void normalizePath(std::wstring& path) {
    std::wstring out;
    out.reserve(path.size() + 1);
    for (size_t i = 0; i < path.size(); ++i) {
        wchar_t c = path[i] == L'/' ? L'\\' : path[i];
        // The next character is converted as well, so that a mixed pair such as "/\" also counts
        // as doubled. The zero after the end matches nothing.
        wchar_t next = i + 1 < path.size() ? (path[i + 1] == L'/' ? L'\\' : path[i + 1]) : L'\0';
        // One pass: a pair becomes one backslash, so three in a row leave two.
        if (c == L'\\' && next == L'\\') ++i;
        out += c;
    }
    size_t first = 0;
    while (first < out.size() && isSpace(out[first])) ++first;
    // Stopping at first keeps a text of spaces alone from being trimmed past its start; it becomes
    // empty.
    size_t last = out.size();
    while (last > first && isSpace(out[last - 1])) --last;
    path = out.substr(first, last - first);
    // An empty path stays empty and doesn't turn into "\".
    if (!path.empty() && path.back() != L'\\') path += L'\\';
}

}  // namespace disk
}  // namespace helper
