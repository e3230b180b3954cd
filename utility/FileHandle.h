// Owning wrapper of one open file with the few operations the downloads and readers need.
#pragma once

#include <windows.h>

#include <string>

#include "utility/HeldFolder.h"
#include "utility/handle.h"

namespace utility {

// This process runs elevated and writes in folders the user owns: a name it writes through must be
// the file itself, not a link to another file nor a second name (hard link) of one, which the user
// could have pointed at a file that only administrators may change.
// True when path names a link or a file with more than one name.
bool isLinkedName(const std::wstring& path);
// CreateFileW for writing that follows no link: a linked name is refused (ERROR_ACCESS_DENIED) before
// anything is created or cut. Dispositions that cut on opening (CREATE_ALWAYS, TRUNCATE_EXISTING) are
// refused: the caller cuts once the file is known to be its own. Logs nothing, so that the log writer
// can use it.
UniqueHandle openOwnFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition);
// openOwnFile, and when the name is linked: the name deleted (the file it led to is left as it was)
// and opened once more, as a new file of this process.
UniqueHandle openOwnFileAfresh(const std::wstring& path, DWORD access, DWORD share, DWORD disposition);
// For writers that take a name, not a handle (the profile-string calls): a linked name is deleted
// first, so that they start a new file. True when the name is free or the file's own.
bool dropLinkedName(const std::wstring& path);

// Writes bytes as the whole new content of the entry name of a held folder: into a fresh file beside it
// (temporaryName; whatever had that name goes first), flushed, then renamed over name, so that the
// file is whole at every moment. False, with the last error, when any step failed; nothing is left
// under temporaryName then.
bool replaceFileIn(const ufile::HeldFolder& folder, const std::wstring& name, const std::wstring& temporaryName,
                   const std::string& bytes);

class FileHandle {
public:
    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&&) = default;
    FileHandle& operator=(FileHandle&&) = default;

    // An existing file, read access, shared for reading; its size is read at once and a file whose
    // size cannot be read, or does not fit 32 bits, is not kept open.
    bool openRead(const std::wstring& path);
    // Read and write access, shared for reading and writing; a missing file is created only when asked.
    // A linked name is refused.
    bool openReadWrite(const std::wstring& path, bool createIfMissing);
    // Always a new empty file, read and write access, shared for reading and writing; a linked name is
    // deleted first and a new file made in its place.
    bool create(const std::wstring& path);
    // The same three for the entry name of a held folder, through the folder's handle.
    bool openReadIn(const ufile::HeldFolder& folder, const std::wstring& name);
    bool openReadWriteIn(const ufile::HeldFolder& folder, const std::wstring& name, bool createIfMissing);
    bool createIn(const ufile::HeldFolder& folder, const std::wstring& name);

    // Bytes read, 0 on failure or at the end of the file.
    DWORD read(void* buffer, DWORD count);
    // True only when every byte was written.
    bool write(const void* buffer, DWORD count);
    bool seekToEnd();
    // Harmless when already closed.
    void close();

    bool isOpen() const { return m_file.valid(); }
    HANDLE get() const { return m_file.get(); }
    // Size found by openRead; 0 otherwise.
    DWORD size() const { return m_size; }

    // The open handle, handed over; the object is closed afterwards.
    UniqueHandle release();

private:
    bool open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition);
    bool keepSize();
    bool emptyAfterOpen();

    UniqueHandle m_file;
    DWORD m_size = 0;
};

}  // namespace utility
