// Owning wrapper of one open file with the few operations the downloads and readers need.
#include "utility/FileHandle.h"

#include <utility>

#include "utility/log.h"
#include "utility/ufile.h"

namespace utility {

namespace {

// Only what the file system shows as a link counts: a pipe or device has no such information.
bool linkedHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info = {};
    return ::GetFileInformationByHandle(file, &info) &&
           ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1);
}

}  // namespace

bool isLinkedName(const std::wstring& path) {
    // Wine shows a host link only in the path's attributes.
    if (ufile::isLink(path)) return true;
    UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() && linkedHandle(file.get());
}

UniqueHandle openOwnFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    // These would cut the file before it could be looked at.
    if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    if (ufile::isLink(path)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    UniqueHandle file(::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.valid() && (linkedHandle(file.get()) || ufile::isLink(path))) {
        file.reset();
        ::SetLastError(ERROR_ACCESS_DENIED);
    }
    return file;
}

bool dropLinkedName(const std::wstring& path) {
    if (!isLinkedName(path)) return true;
    writeLog("utility::dropLinkedName", __LINE__, L"%s is a link: not written", path.c_str());
    return ::DeleteFileW(path.c_str()) != FALSE;
}

UniqueHandle openOwnFileAfresh(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    UniqueHandle file = openOwnFile(path, access, share, disposition);
    if (file.valid() || ::GetLastError() != ERROR_ACCESS_DENIED || !isLinkedName(path)) return file;
    // Only the name goes: the file it led to keeps its bytes.
    if (!::DeleteFileW(path.c_str())) return file;
    return openOwnFile(path, access, share, disposition);
}

bool FileHandle::open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    close();
    if ((access & GENERIC_WRITE) == 0) {
        m_file.reset(::CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
        return m_file.valid();
    }
    m_file = openOwnFile(path, access, share, disposition);
    if (!m_file.valid() && ::GetLastError() == ERROR_ACCESS_DENIED && isLinkedName(path)) {
        writeLog("utility::FileHandle::open", __LINE__, L"%s is a link: not written", path.c_str());
        ::SetLastError(ERROR_ACCESS_DENIED);
    }
    return m_file.valid();
}

bool FileHandle::openRead(const std::wstring& path) {
    if (!open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) return false;
    return keepSize();
}

bool FileHandle::keepSize() {
    DWORD high = 0;
    DWORD low = ::GetFileSize(m_file.get(), &high);
    bool unreadable = low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR;
    // A larger file would show a wrong size to every reader that trusts it.
    if (unreadable || high != 0) {
        close();
        return false;
    }
    m_size = low;
    return true;
}

bool FileHandle::openReadWrite(const std::wstring& path, bool createIfMissing) {
    return open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                createIfMissing ? OPEN_ALWAYS : OPEN_EXISTING);
}

bool FileHandle::create(const std::wstring& path) {
    // Opened, then emptied only when it holds bytes: a file created by truncation is flushed to disk
    // when it is closed on some file systems (ext4 under Wine), which costs a second per hundred MiB.
    close();
    m_file = openOwnFileAfresh(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
    return emptyAfterOpen();
}

bool FileHandle::emptyAfterOpen() {
    if (!m_file.valid()) return false;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(m_file.get(), &size) || size.QuadPart == 0) return true;
    if (!::SetEndOfFile(m_file.get())) {
        close();
        return false;
    }
    return true;
}

bool FileHandle::openReadIn(const ufile::HeldFolder& folder, const std::wstring& name) {
    close();
    m_file = folder.open(name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN);
    return m_file.valid() && keepSize();
}

bool FileHandle::openReadWriteIn(const ufile::HeldFolder& folder, const std::wstring& name, bool createIfMissing) {
    close();
    m_file = folder.open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         createIfMissing ? FILE_OPEN_IF : FILE_OPEN);
    if (m_file.valid() && ufile::isLinkedHandle(m_file.get())) {
        m_file.reset();
        writeLog("utility::FileHandle::open", __LINE__, L"%s is a link: not written", folder.pathOf(name).c_str());
        ::SetLastError(ERROR_ACCESS_DENIED);
    }
    return m_file.valid();
}

bool FileHandle::createIn(const ufile::HeldFolder& folder, const std::wstring& name) {
    close();
    const ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE;
    const ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    m_file = folder.open(name, access, share, FILE_OPEN_IF);
    if (m_file.valid() && ufile::isLinkedHandle(m_file.get())) {
        // Only the name goes: the file it led to keeps its bytes.
        m_file.reset();
        if (!folder.remove(name)) return false;
        m_file = folder.open(name, access, share, FILE_CREATE);
    }
    return emptyAfterOpen();
}

UniqueHandle FileHandle::release() {
    m_size = 0;
    return std::move(m_file);
}

bool replaceFileIn(const ufile::HeldFolder& folder, const std::wstring& name, const std::wstring& temporaryName,
                   const std::string& bytes) {
    if (!folder.remove(temporaryName)) return false;
    UniqueHandle copy = folder.open(temporaryName, GENERIC_WRITE | DELETE, 0, FILE_CREATE);
    if (!copy) return false;
    DWORD written = 0;
    bool ok = (bytes.empty() || (::WriteFile(copy.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                             nullptr) &&
                                 written == bytes.size())) &&
              ::FlushFileBuffers(copy.get());
    // A reader holding the file for a moment keeps it from being replaced: a few more tries.
    for (int attempt = 0; ok && attempt < 10; ++attempt) {
        if (folder.rename(copy.get(), name, true)) return true;
        if (::GetLastError() != ERROR_ACCESS_DENIED && ::GetLastError() != ERROR_SHARING_VIOLATION) break;
        ::Sleep(20);
    }
    const DWORD error = ::GetLastError();
    ufile::markForDeletion(copy.get());
    ::SetLastError(error);
    return false;
}

DWORD FileHandle::read(void* buffer, DWORD count) {
    DWORD done = 0;
    if (!m_file.valid() || !::ReadFile(m_file.get(), buffer, count, &done, nullptr)) return 0;
    return done;
}

bool FileHandle::write(const void* buffer, DWORD count) {
    DWORD done = 0;
    if (!m_file.valid() || !::WriteFile(m_file.get(), buffer, count, &done, nullptr)) return false;
    return done == count;
}

bool FileHandle::seekToEnd() {
    LARGE_INTEGER zero = {};
    return m_file.valid() && ::SetFilePointerEx(m_file.get(), zero, nullptr, FILE_END) != FALSE;
}

void FileHandle::close() {
    m_file.reset();
    m_size = 0;
}

}  // namespace utility
