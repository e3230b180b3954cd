// The verified installer copied into a folder that only administrators and the system can write, and run from there.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "utility/handle.h"

// The staging folder's security: owned by the Administrators, a protected DACL of exactly two entries
// that what is made inside inherits, full access for the Administrators and for the system.
constexpr wchar_t kStagingSecurityText[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
// True when the descriptor says exactly that: owner Administrators, DACL protected from inheritance,
// those two allowing entries and nothing else, none of them inherited.
bool isStagingSecurity(PSECURITY_DESCRIPTOR descriptor);

// Reads and replaces a folder's owner and DACL through its handle: the system's calls, or a test's
// stand-in where the file system keeps none (Wine keeps no security of files).
class FolderSecurity {
public:
    virtual ~FolderSecurity() = default;
    // Owner and DACL as a self-relative descriptor.
    virtual bool read(HANDLE folder, std::vector<unsigned char>& descriptor) = 0;
    // Owner and DACL of descriptor, the DACL protected; the handle has WRITE_DAC and WRITE_OWNER.
    virtual bool write(HANDLE folder, PSECURITY_DESCRIPTOR descriptor) = 0;
};
FolderSecurity& systemFolderSecurity();

// "%ProgramData%\qxdownloader": below the system's folder for programs' common data, where users may
// make folders of their own, so an existing one is corrected before it is used.
std::wstring stagingFolderPath();

// One installer's copy in a run folder of its own ("run_" and a GUID) in the staging folder. The staging
// folder, the run folder and the copy are held from their creation until remove(): nobody can rename or
// replace them, and the copy cannot be written while it is held.
class StagedInstaller {
public:
    StagedInstaller() = default;
    StagedInstaller(const StagedInstaller&) = delete;
    StagedInstaller& operator=(const StagedInstaller&) = delete;

    // Copies the file open as source (read from its start through that handle) as fileName into a new
    // run folder, after the staging folder's security was checked and, when not exactly the staging
    // security, replaced; run folders that earlier runs left are removed first. False, logged, when any
    // step failed; what was made is removed again then.
    bool stage(HANDLE source, const std::wstring& fileName, FolderSecurity& security);
    // The copy's full path, and the run folder (the installer's current folder).
    const std::wstring& program() const { return m_program; }
    const std::wstring& runFolder() const { return m_runPath; }
    HANDLE stagingHandle() const { return m_staging.get(); }
    HANDLE runHandle() const { return m_run.get(); }
    // The installer has ended: the copy and its run folder go. An installer still running keeps them;
    // the next stage() removes them.
    void remove();

private:
    utility::UniqueHandle m_staging;
    utility::UniqueHandle m_run;
    utility::UniqueHandle m_copy;
    std::wstring m_stagingPath;
    std::wstring m_runPath;
    std::wstring m_runName;
    std::wstring m_name;
    std::wstring m_program;
};
