// The verified installers' records under the product's key in HKLM, and the checks that use them.
#include "model/InstallerRecordStore.h"

#include <windows.h>
#include <wintrust.h>

#include "app/ProductProfile.h"
#include "utility/log.h"

#include <utility>

namespace {

// Ties each installer file name to the size and digest of one verified file through a registry
// value. recordDownloadedInstaller checks the signature and writes the record;
// openRecordedInstaller later checks the signature again, hashes the held file and compares. The
// record has to be written first, since a name without one is turned down. The folder plays no
// part in the lookup.
const char kTag[] = "WJDownloaderModel::checkFileSign";

struct KeyCloser {
    HKEY key = nullptr;
    // The key stays null when opening fails, so each early return may simply leave the scope.
    ~KeyCloser() {
        if (key != nullptr) ::RegCloseKey(key);
    }
};

std::wstring recordsKeyPath() {
    const std::string key = ProductProfile::instance().getRegistryKey() + "\\VerifiedInstallers";
    return std::wstring(key.begin(), key.end());  // the product's key names are plain ASCII
}

std::wstring fileName(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool readInstallerRecord(const std::wstring& installerName, std::wstring& text) {
    text.clear();
    KeyCloser key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, recordsKeyPath().c_str(), 0, KEY_QUERY_VALUE, &key.key) != ERROR_SUCCESS) {
        return false;
    }
    wchar_t buffer[128] = {};
    DWORD type = 0;
    // One character is held back so that the buffer stays terminated: 254 bytes, or 127
    // characters. A record needs at most 20 + 1 + 64 = 85 and a terminator; a longer value makes
    // the query fail.
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    if (::RegQueryValueExW(key.key, installerName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    // The byte count includes a stored terminator: an 8-digit size gives 73 characters and 148
    // bytes, so 74 are taken. The extra one must go, as the parser wants exactly 64 characters
    // after the space.
    text.assign(buffer, bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return true;
}

bool writeInstallerRecord(const std::wstring& installerName, const std::wstring& text) {
    KeyCloser key;
    LONG status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, recordsKeyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_SET_VALUE, nullptr, &key.key, nullptr);
    if (status == ERROR_SUCCESS) {
        status = ::RegSetValueExW(key.key, installerName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (status != ERROR_SUCCESS) {
        writeLog(kTag, __LINE__, L"installer record not written: %s %d", installerName.c_str(), static_cast<int>(status));
        return false;
    }
    return true;
}

bool forgetInstallerRecord(const std::wstring& installerName) {
    KeyCloser key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, recordsKeyPath().c_str(), 0, KEY_SET_VALUE, &key.key) != ERROR_SUCCESS) {
        return true;  // no records at all
    }
    const LONG status = ::RegDeleteValueW(key.key, installerName.c_str());
    // A value that is already gone counts as forgotten, so the call can be repeated.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

SignatureCheck openRecordedInstaller(VerifiedInstaller& held, const std::wstring& path, const std::wstring& allowedList) {
    SignatureCheck check = held.open(path, allowedList);
    if (!check.accepted()) return check;
    InstallerFingerprint actual;
    std::wstring record;
    const bool hashed = held.fingerprint(actual);
    if (!hashed && held.stopped()) {
        writeLog(kTag, __LINE__, L"installer hash stopped %s", path.c_str());
        held.release();
        check.verdict = SignatureVerdict::Stopped;
        check.trustStatus = static_cast<LONG>(ERROR_CANCELLED);
        return check;
    }
    if (!hashed || !readInstallerRecord(fileName(path), record) || !fingerprintMatchesRecord(actual, record)) {
        // Signed by the maker is not enough: another version or another of the maker's programs under this
        // name would run elevated with arguments it was never meant to see.
        writeLog(kTag, __LINE__, L"installer not recorded: %s", path.c_str());
        held.release();
        check.verdict = SignatureVerdict::Unrecorded;
        check.trustStatus = static_cast<LONG>(TRUST_E_SUBJECT_NOT_TRUSTED);
    }
    return check;
}

namespace {

SignatureCheck recordHeld(VerifiedInstaller& held, SignatureCheck check, const std::wstring& path) {
    if (!check.accepted()) return check;
    InstallerFingerprint actual;
    const bool hashed = held.fingerprint(actual);
    if (!hashed && held.stopped()) {
        writeLog(kTag, __LINE__, L"installer hash stopped %s", path.c_str());
        check.verdict = SignatureVerdict::Stopped;
        check.trustStatus = static_cast<LONG>(ERROR_CANCELLED);
        return check;
    }
    if (!hashed || !writeInstallerRecord(fileName(path), formatInstallerRecord(actual))) {
        check.verdict = SignatureVerdict::Unrecorded;
        check.trustStatus = static_cast<LONG>(TRUST_E_SUBJECT_NOT_TRUSTED);
    }
    return check;
}

}  // namespace

SignatureCheck recordDownloadedInstaller(utility::UniqueHandle joined, const std::wstring& path,
                                         const std::wstring& allowedList, StopSignal stop) {
    VerifiedInstaller held(stop);
    const SignatureCheck check = held.adopt(std::move(joined), path, allowedList);
    return recordHeld(held, check, path);
}

SignatureCheck recordDownloadedInstaller(const std::wstring& path, const std::wstring& allowedList,
                                         StopSignal stop) {
    VerifiedInstaller held(stop);
    const SignatureCheck check = held.open(path, allowedList);
    return recordHeld(held, check, path);
}
