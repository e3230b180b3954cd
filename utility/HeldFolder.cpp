// Work inside a held folder through its handle, so that a link set on the folder afterwards redirects nothing.
#include "utility/HeldFolder.h"

#include <winternl.h>

#include <cstring>
#include <utility>

#include "utility/ufile.h"

namespace utility {
namespace ufile {

namespace {

// ntdll is in every process; its file calls are looked up once.
struct NtFileCalls {
    decltype(&::NtCreateFile) createFile = nullptr;
    decltype(&::NtSetInformationFile) setInformationFile = nullptr;
    decltype(&::RtlNtStatusToDosError) statusToError = nullptr;
};

template <typename Function>
Function ntdllExport(HMODULE ntdll, const char* name) {
    return ntdll == nullptr ? nullptr : reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

const NtFileCalls& ntCalls() {
    static const NtFileCalls calls = [] {
        NtFileCalls found;
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        found.createFile = ntdllExport<decltype(&::NtCreateFile)>(ntdll, "NtCreateFile");
        found.setInformationFile = ntdllExport<decltype(&::NtSetInformationFile)>(ntdll, "NtSetInformationFile");
        found.statusToError = ntdllExport<decltype(&::RtlNtStatusToDosError)>(ntdll, "RtlNtStatusToDosError");
        return found;
    }();
    return calls;
}

void setErrorFromStatus(NTSTATUS status) {
    const NtFileCalls& nt = ntCalls();
    ::SetLastError(nt.statusToError != nullptr ? nt.statusToError(status) : ERROR_GEN_FAILURE);
}

// Access that writes to the entry or to the folder around it.
constexpr ACCESS_MASK kChangingAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                        FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER;

// name relative to root; an empty name opens root itself afresh.
UniqueHandle ntOpen(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, PSECURITY_DESCRIPTOR security) {
    const NtFileCalls& nt = ntCalls();
    if (nt.createFile == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return {};
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, security);
    IO_STATUS_BLOCK io = {};
    HANDLE opened = nullptr;
    const NTSTATUS status =
        nt.createFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (status < 0) {
        setErrorFromStatus(status);
        return {};
    }
    return UniqueHandle(opened);
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool isEntryName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos && name.find(L'\0') == std::wstring::npos;
}

HeldFolder::HeldFolder(HANDLE handle, std::wstring path) : m_handle(handle), m_path(std::move(path)) {
    while (!m_path.empty() && (m_path.back() == L'\\' || m_path.back() == L'/')) m_path.pop_back();
}

bool HeldFolder::intact() const {
    if (!valid()) return false;
    BY_HANDLE_FILE_INFORMATION held = {};
    if (!::GetFileInformationByHandle(m_handle, &held) || (held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    // Win32 drops a final name's trailing dots and spaces, so "...\QX8 " leads to "QX8", while the folder
    // held may be "QX8 " itself (a folder inside a path keeps its trailing spaces): the path as it stands
    // (after "\\?\") or as Win32 reads it must lead to the held folder.
    std::wstring exact = m_path;
    if (m_path.size() >= 3 && m_path[1] == L':' && m_path[2] == L'\\') exact = L"\\\\?\\" + m_path;
    for (const std::wstring& path : {exact, m_path}) {
        // Wine shows a host link only in the path's attributes.
        if (isLink(path)) return false;
        UniqueHandle again(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION now = {};
        if (again && ::GetFileInformationByHandle(again.get(), &now) &&
            (now.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && sameFile(held, now)) {
            return true;
        }
    }
    return false;
}

UniqueHandle HeldFolder::open(const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                              ULONG options, PSECURITY_DESCRIPTOR security) const {
    if (!valid() || !isEntryName(name)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    if (((access & kChangingAccess) != 0 || disposition != FILE_OPEN) && !intact()) {
        ::SetLastError(kFolderNotHeld);
        return {};
    }
    return ntOpen(m_handle, name, access, share, disposition, options, security);
}

bool HeldFolder::remove(const std::wstring& name) const {
    UniqueHandle file = open(name, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (!file) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return markForDeletion(file.get());
}

bool HeldFolder::rename(HANDLE file, const std::wstring& newName, bool replace) const {
    const NtFileCalls& nt = ntCalls();
    if (!valid() || !isEntryName(newName)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (!intact()) {
        ::SetLastError(kFolderNotHeld);
        return false;
    }
    if (nt.setInformationFile == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    // The new name relative to the folder's handle. SetFileInformationByHandle would take the same
    // structure, but Wine's turns a relative name into a full path first and then refuses the pair.
    const ULONG nameBytes = static_cast<ULONG>(newName.size() * sizeof(wchar_t));
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = m_handle;
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, newName.data(), nameBytes);
    IO_STATUS_BLOCK io = {};
    const NTSTATUS status = nt.setInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()),
                                                  FileRenameInformation);
    if (status < 0) {
        setErrorFromStatus(status);
        return false;
    }
    return true;
}

bool HeldFolder::list(std::vector<FolderEntry>& entries) const {
    entries.clear();
    if (!valid()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // A listing of its own: the held handle's scan position is shared by everyone who lists through it.
    UniqueHandle scan = ntOpen(m_handle, L"", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               FILE_OPEN, FILE_DIRECTORY_FILE, nullptr);
    if (!scan) return false;
    std::vector<unsigned char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(scan.get(), kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            return ::GetLastError() == ERROR_NO_MORE_FILES;
        }
        kind = FileIdBothDirectoryInfo;
        size_t at = 0;
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                FolderEntry item;
                item.name = std::move(name);
                item.attributes = entry->FileAttributes;
                item.size = static_cast<uint64_t>(entry->EndOfFile.QuadPart);
                entries.push_back(std::move(item));
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

uint64_t HeldFolder::fileSize(const std::wstring& name) const {
    UniqueHandle file = open(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    LARGE_INTEGER size = {};
    if (!file || !::GetFileSizeEx(file.get(), &size)) return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

bool HeldFolder::exists(const std::wstring& name) const {
    return open(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0)
        .valid();
}

bool markForDeletion(HANDLE file) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

bool isLinkedHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info = {};
    return ::GetFileInformationByHandle(file, &info) &&
           ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1);
}

}  // namespace ufile
}  // namespace utility
