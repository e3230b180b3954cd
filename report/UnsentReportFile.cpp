// Keeps the events that could not be sent in one small file of the user's application-data folder.
#include "report/UnsentReportFile.h"

#include <windows.h>

#include "report/UnsentReports.h"
#include "utility/FileHandle.h"
#include "utility/handle.h"
#include "utility/log.h"
#include "utility/ufile.h"

// Loads and saves the unsent events as one file, leaving the byte format to unsentreports::encode
// and decode. Both directions first hold the folder chain from m_base down to m_folder, then name
// the file relative to the held folder. load returns records only when the whole file passes its
// checks; a file refused for its kind, size or content is also removed. save replaces the file
// through a temporary one, or removes it for an empty list. The object holds nothing but the three
// names, so no state passes between calls.
UnsentReportFile::UnsentReportFile(std::wstring base, std::wstring folder, std::wstring name)
    : m_base(std::move(base)), m_folder(std::move(folder)), m_name(std::move(name)) {
    if (!m_folder.empty() && m_folder.back() != L'\\') m_folder += L'\\';
}

UnsentReportFile productUnsentReportFile() {
    const std::wstring appData = utility::ufile::getAppDataFolder(true);
    // The default object has no folder, so configured() is false: load then returns no records and
    // save returns false without touching the disk.
    if (appData.empty()) return {};
    return UnsentReportFile(appData, appData + L"downloader\\", L"unsent_reports.dat");
}

void UnsentReportFile::discard(const utility::ufile::HeldFolder& folder, const wchar_t* why) const {
    static const char kFn[] = "UnsentReportFile::load";
    writeLog(kFn, __LINE__, L"unsent reports %s: discarded", why);
    // Removes this name only: a link's target and a hard link's other names stay as they are.
    folder.remove(m_name);
}

std::vector<std::string> UnsentReportFile::load() const {
    static const char kFn[] = "UnsentReportFile::load";
    std::vector<std::string> records;
    if (!configured()) return records;
    // The folder is held and the file read through its handle.
    utility::ufile::FolderChain chain;
    if (!utility::ufile::isExist(path()) || !chain.hold(m_base, m_folder, false)) return records;
    const utility::ufile::HeldFolder folder = chain.folder();
    utility::UniqueHandle file = folder.open(m_name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN);
    if (!file) {
        writeLog(kFn, __LINE__, L"open unsent reports error = %d", static_cast<int>(::GetLastError()));
        return records;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    // Asked of the open handle, so attributes, link count and size describe the very file that is
    // read below.
    if (!::GetFileInformationByHandle(file.get(), &info)) return records;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        utility::ufile::isLink(path())) {
        // The handle goes first: it was opened without delete sharing, so the removal in discard
        // would fail while it is open.
        file.reset();
        discard(folder, L"is a link");
        return records;
    }
    if (info.nNumberOfLinks != 1) {
        file.reset();
        discard(folder, L"has other names");
        return records;
    }
    // The limit is 12 + 200 * 4 + 131072 + 4 = 131888 bytes, checked before a buffer of the file's
    // size is allocated.
    if (info.nFileSizeHigh != 0 || info.nFileSizeLow > unsentreports::kMaxFileBytes) {
        file.reset();
        discard(folder, L"too large");
        return records;
    }
    std::string bytes(info.nFileSizeLow, '\0');
    DWORD got = 0;
    // An empty file skips ReadFile and is then refused by decode, which wants at least 12 + 4
    // bytes. A short read counts as a failure.
    bool read = bytes.empty() || (::ReadFile(file.get(), &bytes[0], info.nFileSizeLow, &got, nullptr) &&
                                  got == info.nFileSizeLow);
    file.reset();
    if (!read || !unsentreports::decode(bytes, records)) {
        discard(folder, L"malformed");
        return {};
    }
    writeLog(kFn, __LINE__, L"unsent reports loaded:%u", static_cast<unsigned>(records.size()));
    return records;
}

bool UnsentReportFile::save(const std::vector<std::string>& records) const {
    static const char kFn[] = "UnsentReportFile::save";
    if (!configured()) return false;
    utility::ufile::FolderChain chain;
    if (!chain.hold(m_base, m_folder, true)) return false;
    const utility::ufile::HeldFolder folder = chain.folder();
    if (records.empty()) {
        if (!folder.remove(m_name)) {
            writeLog(kFn, __LINE__, L"remove unsent reports error = %d", static_cast<int>(::GetLastError()));
            return false;
        }
        return true;
    }
    std::string bytes;
    // encode refuses a list beyond the bounds as a whole and trims nothing; the file of an earlier
    // save stays as it was.
    if (!unsentreports::encode(records, bytes)) {
        writeLog(kFn, __LINE__, L"unsent reports out of bounds");
        return false;
    }
    // A new file only, made through the folder's handle: whatever already has the name (a leftover, a
    // planted link) is removed, not opened; it then replaces the file whole.
    const std::wstring temp = m_name + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    if (!utility::replaceFileIn(folder, m_name, temp, bytes)) {
        writeLog(kFn, __LINE__, L"save unsent reports error = %d", static_cast<int>(::GetLastError()));
        return false;
    }
    writeLog(kFn, __LINE__, L"unsent reports saved:%u", static_cast<unsigned>(records.size()));
    return true;
}
