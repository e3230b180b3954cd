// The verified installer copied into a folder that only administrators and the system can write, and run from there.
#include "model/InstallerStaging.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>

#include "utility/HeldFolder.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/ustring.h"
#include "utility/usystem.h"

namespace {

const char kTag[] = "install_player";

struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalDescriptor = std::unique_ptr<void, LocalFreer>;

LocalDescriptor stagingDescriptor() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kStagingSecurityText, SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return nullptr;
    }
    return LocalDescriptor(descriptor);
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return sid != nullptr && ::IsWellKnownSid(sid, type) != FALSE; }

class SystemFolderSecurity : public FolderSecurity {
public:
    bool read(HANDLE folder, std::vector<unsigned char>& descriptor) override {
        PSECURITY_DESCRIPTOR found = nullptr;
        if (::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &found) != ERROR_SUCCESS) {
            return false;
        }
        LocalDescriptor owner(found);
        const DWORD length = ::GetSecurityDescriptorLength(found);
        descriptor.assign(static_cast<unsigned char*>(found), static_cast<unsigned char*>(found) + length);
        return true;
    }
    bool write(HANDLE folder, PSECURITY_DESCRIPTOR descriptor) override {
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        PSID owner = nullptr;
        if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
            !::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
            ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
            return false;
        }
        const DWORD status = ::SetSecurityInfo(
            folder, SE_FILE_OBJECT,
            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner,
            nullptr, dacl, nullptr);
        ::SetLastError(status);
        return status == ERROR_SUCCESS;
    }
};

// The folder just opened through handle is a plain folder, no link (Wine shows a host link only in
// the path's attributes).
bool plainFolder(HANDLE handle, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info = {};
    return ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !utility::ufile::isLink(path);
}

// The folder's security is the staging security, or is made so. False when it can be neither read nor set.
bool ensureStagingSecurity(FolderSecurity& security, HANDLE folder, const std::wstring& path,
                           PSECURITY_DESCRIPTOR wanted) {
    std::vector<unsigned char> current;
    if (security.read(folder, current) && isStagingSecurity(current.data())) return true;
    if (!security.write(folder, wanted)) {
        writeLog(kTag, __LINE__, L"staging folder security not set: %s %d", path.c_str(),
                 static_cast<int>(::GetLastError()));
        return false;
    }
    writeLog(kTag, __LINE__, L"staging folder security corrected: %s", path.c_str());
    return true;
}

// Copies the whole of source, from its start, into target.
bool copyThrough(HANDLE source, HANDLE target) {
    std::vector<unsigned char> buffer(1048576);
    unsigned long long offset = 0;
    for (;;) {
        // The offset rides in the OVERLAPPED: the handle's own position may have been moved by its last user.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        if (!::ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) return true;
            return false;
        }
        if (read == 0) return true;
        DWORD written = 0;
        if (!::WriteFile(target, buffer.data(), read, &written, nullptr) || written != read) return false;
        offset += read;
    }
}

}  // namespace

bool isStagingSecurity(PSECURITY_DESCRIPTOR descriptor) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    if (descriptor == nullptr || !::IsValidSecurityDescriptor(descriptor) ||
        !::GetSecurityDescriptorControl(descriptor, &control, &revision) || (control & SE_DACL_PROTECTED) == 0 ||
        !::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !isWellKnown(owner, WinBuiltinAdministratorsSid) ||
        !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr ||
        dacl->AceCount != 2) {
        return false;
    }
    bool administrators = false, system = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!::GetAce(dacl, i, &raw)) return false;
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
            ace->Header.AceFlags != (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) || ace->Mask != FILE_ALL_ACCESS) {
            return false;
        }
        PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if (isWellKnown(sid, WinBuiltinAdministratorsSid) && !administrators) {
            administrators = true;
        } else if (isWellKnown(sid, WinLocalSystemSid) && !system) {
            system = true;
        } else {
            return false;
        }
    }
    return administrators && system;
}

FolderSecurity& systemFolderSecurity() {
    static SystemFolderSecurity security;
    return security;
}

std::wstring stagingFolderPath() {
    wchar_t common[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common)) ||
        common[0] == L'\0') {
        return {};
    }
    std::wstring folder = common;
    if (folder.back() != L'\\') folder += L'\\';
    return folder + L"qxdownloader";
}

bool StagedInstaller::stage(HANDLE source, const std::wstring& fileName, FolderSecurity& security) {
    remove();
    const std::wstring path = stagingFolderPath();
    const LocalDescriptor wanted = stagingDescriptor();
    if (path.empty() || !wanted || !utility::ufile::isEntryName(fileName)) {
        writeLog(kTag, __LINE__, L"no staging folder: %d", static_cast<int>(::GetLastError()));
        return false;
    }
    // The system's folder for common data is the system's: opened by its path. Everything below goes
    // through handles.
    const std::wstring common = utility::ufile::getParentFolder(path);
    utility::UniqueHandle root(::CreateFileW(common.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const utility::ufile::HeldFolder commonFolder(root.get(), common);
    const ACCESS_MASK folderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
    const ULONG folderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    m_stagingPath = path;
    m_staging = commonFolder.open(utility::ufile::getFileName(path, true), folderAccess | WRITE_DAC | WRITE_OWNER,
                                  folderShare, FILE_OPEN_IF, FILE_DIRECTORY_FILE, wanted.get());
    if (!m_staging || !plainFolder(m_staging.get(), path)) {
        writeLog(kTag, __LINE__, L"staging folder refused: %s %d", path.c_str(), static_cast<int>(::GetLastError()));
        m_staging.reset();
        return false;
    }
    if (!ensureStagingSecurity(security, m_staging.get(), path, wanted.get())) {
        m_staging.reset();
        return false;
    }
    const utility::ufile::HeldFolder staging(m_staging.get(), path);
    // What earlier runs left (an installer that outlived its wait, a process ended early): an installer
    // still running, or a run of another process, holds its folder and stays.
    std::vector<utility::ufile::FolderEntry> entries;
    staging.list(entries);
    for (const auto& entry : entries) {
        if (entry.folder() && !entry.link() && entry.name.compare(0, 4, L"run_") == 0) {
            utility::ufile::removeDirIn(staging, entry.name);
        }
    }

    const std::string guid = utility::usystem::createGuidText();
    const std::wstring runName = L"run_" + std::wstring(guid.begin(), guid.end());
    m_runPath = staging.pathOf(runName);
    // Held without delete access: the installer opens it as its current folder, sharing reading and
    // writing only, as every process does.
    m_runName = runName;
    m_run = staging.open(runName, folderAccess | WRITE_DAC | WRITE_OWNER, folderShare, FILE_CREATE,
                         FILE_DIRECTORY_FILE, wanted.get());
    if (!m_run || !ensureStagingSecurity(security, m_run.get(), m_runPath, wanted.get())) {
        writeLog(kTag, __LINE__, L"run folder not made: %s %d", m_runPath.c_str(), static_cast<int>(::GetLastError()));
        remove();
        return false;
    }
    const utility::ufile::HeldFolder run(m_run.get(), m_runPath);
    m_name = fileName;
    m_program = run.pathOf(fileName);
    {
        utility::UniqueHandle copy = run.open(fileName, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE);
        if (!copy || !copyThrough(source, copy.get())) {
            writeLog(kTag, __LINE__, L"installer not staged: %s %d", m_program.c_str(), static_cast<int>(::GetLastError()));
            copy.reset();
            remove();
            return false;
        }
    }
    // Read sharing only from here on, so that the system can start it and nobody can change it.
    m_copy = run.open(fileName, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN);
    if (!m_copy) {
        writeLog(kTag, __LINE__, L"installer not staged: %s %d", m_program.c_str(), static_cast<int>(::GetLastError()));
        remove();
        return false;
    }
    writeLog(kTag, __LINE__, L"installer staged: %s", m_program.c_str());
    return true;
}

void StagedInstaller::remove() {
    m_copy.reset();
    if (m_run) {
        const utility::ufile::HeldFolder run(m_run.get(), m_runPath);
        bool gone = m_name.empty() || run.remove(m_name);
        m_run.reset();
        gone = gone && utility::ufile::removeDirIn(utility::ufile::HeldFolder(m_staging.get(), m_stagingPath), m_runName);
        if (!gone) {
            writeLog(kTag, __LINE__, L"staged installer not removed: %s %d", m_runPath.c_str(),
                     static_cast<int>(::GetLastError()));
        }
    }
    m_staging.reset();
    m_name.clear();
    m_runName.clear();
    m_program.clear();
}
