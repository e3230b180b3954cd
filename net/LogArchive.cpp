// Gathering log tails into one file and packing files into a ZIP archive.
#include "net/LogArchive.h"

#include <windows.h>

// zip.h first: it brings the zlib macros that iowin32.h relies on.
#include <minizip/zip.h>
#include <minizip/iowin32.h>

#include "utility/handle.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace {

// collectLogTails copies the end of each log into one fresh file, and zipFiles packs given files
// into a new archive; a caller joins the two by passing on the path. Both open their sources here,
// with sharing that lets another process go on writing, renaming or deleting a log while it is
// read. A source that cannot be opened is passed over, so one unreadable log does not cost the
// others.
utility::UniqueHandle openShared(const std::wstring& path) {
    return utility::UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Neither a symbolic link or junction itself nor a file with more than one name (a hard link).
bool isPlainFile(const std::wstring& path, HANDLE opened) {
    // The path is asked about links because opening it follows them, while the link count comes
    // from the handle and so describes the very file that will be read. A failed query counts as
    // not plain.
    BY_HANDLE_FILE_INFORMATION info = {};
    return !utility::ufile::isLink(path) && ::GetFileInformationByHandle(opened, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && info.nNumberOfLinks == 1;
}

// A short write counts as failure. The size must fit 32 bits, which the header line and the
// 16384-byte buffers do.
bool writeAll(HANDLE file, const char* data, size_t size) {
    DWORD written = 0;
    return size == 0 || (::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size);
}

// The bytes follow the system's ANSI code page, so a reader on another machine needs the same one.
std::string ansi(const std::wstring& text) {
    return utility::wideToMultiByte(text.c_str(), static_cast<int>(text.size()), CP_ACP);
}

}  // namespace

bool collectLogTails(const std::wstring& collectedPath, const std::vector<LogSource>& sources) {
    static const char kFn[] = "uploadLogFile";
    // Starts empty on each call; others may read the file meanwhile but not write to it.
    utility::UniqueHandle out(::CreateFileW(collectedPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        writeLog(kFn, __LINE__, L"cant open file %s", collectedPath.c_str());
        return false;
    }
    for (const LogSource& source : sources) {
        if (!utility::ufile::isExist(source.path)) continue;
        // Written before the log is opened, so a log that exists but cannot be read still shows up
        // by its header.
        std::string header = "==================== " + ansi(source.path) + " ====================\r\n\r\n";
        writeAll(out.get(), header.data(), header.size());
        utility::UniqueHandle in = openShared(source.path);
        LARGE_INTEGER size{};
        if (!in || !::GetFileSizeEx(in.get(), &size)) {
            writeLog(kFn, __LINE__, L"cant open file %s", source.path.c_str());
            continue;
        }
        // The logs lie where the user writes: a link there could make this elevated process copy a
        // file the user may not read into the user's folder, and send it away.
        if (!isPlainFile(source.path, in.get())) {
            writeLog(kFn, __LINE__, L"log is a link, not read: %s", source.path.c_str());
            continue;
        }
        uint64_t total = static_cast<uint64_t>(size.QuadPart);
        // A log of 60000 bytes with 49152 to keep starts at offset 10848; one of 49152 or fewer is
        // copied whole. The cut goes by bytes, so the first line may be partial.
        if (total > source.keepBytes) {
            LARGE_INTEGER skip;
            skip.QuadPart = static_cast<LONGLONG>(total - source.keepBytes);
            ::SetFilePointerEx(in.get(), skip, nullptr, FILE_BEGIN);
        }
        char buffer[16384];
        DWORD read = 0;
        // Reads to the end as it is by then, so lines added since the size was taken come along.
        while (::ReadFile(in.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
            writeAll(out.get(), buffer, read);
        }
    }
    return true;
}

bool zipFiles(const std::wstring& archivePath, const std::vector<std::wstring>& files) {
    zlib_filefunc64_def io;
    // These file functions take the archive's path as wide characters, which is why zipOpen2_64 is
    // handed a wchar_t pointer.
    fill_win32_filefunc64W(&io);
    zipFile zip = zipOpen2_64(archivePath.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (zip == nullptr) return false;
    for (const std::wstring& path : files) {
        utility::UniqueHandle in = openShared(path);
        if (!in) continue;
        zip_fileinfo info = {};
        FILETIME written, local;
        // ZIP's DOS time stamps carry no time zone and are read as local time, hence the
        // conversion from UTC.
        if (::GetFileTime(in.get(), nullptr, nullptr, &written) && ::FileTimeToLocalFileTime(&written, &local)) {
            WORD date = 0, time = 0;
            ::FileTimeToDosDateTime(&local, &date, &time);
            // Date in the upper 16 bits, time in the lower: 0x5021 and 0x6000 give 0x50216000.
            info.dosDate = (static_cast<uLong>(date) << 16) | time;
        }
        // The folder is left out, so files of one name from different folders would get equal
        // entry names.
        std::string entry = ansi(utility::ufile::getFileName(path, true));
        if (zipOpenNewFileInZip64(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
            continue;
        }
        char buffer[16384];
        DWORD read = 0;
        while (::ReadFile(in.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
            zipWriteInFileInZip(zip, buffer, read);
        }
        zipCloseFileInZip(zip);
    }
    // Writes the central directory, without which the archive cannot be listed; a failure here
    // also makes the result false.
    return zipClose(zip, nullptr) == ZIP_OK;
}
