// Keeps the events that could not be sent in one small file of the user's application-data folder.
#include "report/UnsentReportFile.h"

#include <windows.h>

#include "report/UnsentReports.h"
#include "utility/handle.h"
#include "utility/log.h"
#include "utility/ufile.h"

UnsentReportFile::UnsentReportFile(std::wstring base, std::wstring folder, std::wstring name)
    : m_base(std::move(base)), m_folder(std::move(folder)), m_name(std::move(name)) {
    // path() joins folder and name directly, so the backslash is added once here. An empty folder
    // stays empty, because configured() reads that as "no file".
    if (!m_folder.empty() && m_folder.back() != L'\\') m_folder += L'\\';
}

UnsentReportFile productUnsentReportFile() {
    // The folder name is appended as it stands, so this relies on the returned path ending in a
    // backslash. Without a path the default object is returned, for which load() gives no records
    // and save() fails.
    const std::wstring appData = utility::ufile::getAppDataFolder(true);
    if (appData.empty()) return {};
    return UnsentReportFile(appData, appData + L"downloader\\", L"unsent_reports.dat");
}

void UnsentReportFile::discard(const wchar_t* why) const {
    static const char kFn[] = "UnsentReportFile::load";
    writeLog(kFn, __LINE__, L"unsent reports %s: discarded", why);
    // Removes this name only: a link's target and a hard link's other names stay as they are.
    ::DeleteFileW(path().c_str());
}

std::vector<std::string> UnsentReportFile::load() const {
    static const char kFn[] = "UnsentReportFile::load";
    std::vector<std::string> records;
    if (!configured()) return records;
    utility::ufile::FolderChain chain;
    if (!utility::ufile::isExist(path()) || !chain.hold(m_base, m_folder, false)) return records;
    // Opening the reparse point itself makes the checks below see a link rather than its target.
    // Sharing for reading only keeps others from writing to the file between the size check and
    // the read.
    utility::UniqueHandle file(::CreateFileW(path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        writeLog(kFn, __LINE__, L"open unsent reports error = %d", static_cast<int>(::GetLastError()));
        return records;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(file.get(), &info)) return records;
    // The handle is closed before each discard, since it was opened without delete sharing and
    // would make DeleteFileW fail.
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        utility::ufile::isLink(path())) {
        file.reset();
        discard(L"is a link");
        return records;
    }
    if (info.nNumberOfLinks != 1) {
        file.reset();
        discard(L"has other names");
        return records;
    }
    // The bound is 12 + 200 × 4 + 131072 + 4 = 131888 bytes, checked before a buffer of that size
    // is allocated.
    if (info.nFileSizeHigh != 0 || info.nFileSizeLow > unsentreports::kMaxFileBytes) {
        file.reset();
        discard(L"too large");
        return records;
    }
    std::string bytes(info.nFileSizeLow, '\0');
    DWORD got = 0;
    // A zero-byte file skips the read, and decode then refuses it as shorter than a header and
    // checksum.
    bool read = bytes.empty() || (::ReadFile(file.get(), &bytes[0], info.nFileSizeLow, &got, nullptr) &&
                                  got == info.nFileSizeLow);
    file.reset();
    if (!read || !unsentreports::decode(bytes, records)) {
        discard(L"malformed");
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
    if (records.empty()) {
        // A file that is already gone counts as removed, so saving an empty list twice succeeds
        // both times.
        if (!::DeleteFileW(path().c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            writeLog(kFn, __LINE__, L"remove unsent reports error = %d", static_cast<int>(::GetLastError()));
            return false;
        }
        return true;
    }
    std::string bytes;
    // Encoding comes before any file is created, so records that are refused leave the earlier
    // file as it was.
    if (!unsentreports::encode(records, bytes)) {
        writeLog(kFn, __LINE__, L"unsent reports out of bounds");
        return false;
    }
    // The process id keeps two running instances from writing to one temporary file: process 4321
    // uses "unsent_reports.dat.4321.tmp".
    const std::wstring temp = path() + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    utility::UniqueHandle file;
    for (int attempt = 0; attempt < 2 && !file; ++attempt) {
        // A new file only: whatever already has the name (a leftover, a planted link) is removed, not opened.
        file.reset(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file && ::GetLastError() == ERROR_FILE_EXISTS) ::DeleteFileW(temp.c_str());
    }
    if (!file) {
        writeLog(kFn, __LINE__, L"create unsent reports error = %d", static_cast<int>(::GetLastError()));
        return false;
    }
    DWORD written = 0;
    // The bytes are flushed before the rename, so the real name is not given to contents still
    // waiting to be written.
    bool ok = ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size() && ::FlushFileBuffers(file.get());
    // The temporary file was opened without sharing, so the move would fail while this handle is
    // open.
    file.reset();
    if (ok) ok = ::MoveFileExW(temp.c_str(), path().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        writeLog(kFn, __LINE__, L"save unsent reports error = %d", static_cast<int>(::GetLastError()));
        ::DeleteFileW(temp.c_str());
        return false;
    }
    writeLog(kFn, __LINE__, L"unsent reports saved:%u", static_cast<unsigned>(records.size()));
    return true;
}
