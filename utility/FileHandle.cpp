// Owning wrapper of one open file with the few operations the downloads and readers need.
#include "utility/FileHandle.h"

namespace utility {

bool FileHandle::open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    close();
    m_file.reset(::CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    return m_file.valid();
}

bool FileHandle::openRead(const std::wstring& path) {
    if (!open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) return false;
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
    if (!open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS)) return false;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(m_file.get(), &size) || size.QuadPart == 0) return true;
    if (!::SetEndOfFile(m_file.get())) {
        close();
        return false;
    }
    return true;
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
