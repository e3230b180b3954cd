// One "setting" key of the emulator's "data.ini", written as the emulator reads it.
#include "model/DataIniSettings.h"

#include <windows.h>

#include "utility/FileHandle.h"
#include "utility/ProfileBytes.h"
#include "utility/log.h"
#include "utility/ustring.h"

namespace {

constexpr char kFn[] = "WJDownloaderModel::applyCustomisation";
constexpr wchar_t kSection[] = L"setting";
// The emulator's settings are a few lines; anything far larger is not a file of ours to rewrite.
constexpr DWORD kMaxFileBytes = 1 << 20;

bool readWhole(HANDLE file, std::string& bytes) {
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart > kMaxFileBytes) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    return bytes.empty() ||
           (::ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) && read == bytes.size());
}

bool replaceWhole(HANDLE file, const std::string& bytes) {
    LARGE_INTEGER start = {};
    DWORD written = 0;
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) &&
           ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size() && ::SetEndOfFile(file);
}

}  // namespace

void writeDataIniSetting(const std::wstring& iniFile, const ProfileWrite& write) {
    if (write.value.find_first_of(L"\r\n") != std::wstring::npos) {
        writeLog(kFn, __LINE__, L"setting %s refused, line break in its value", write.key.c_str());
        return;
    }
    utility::UniqueHandle file =
        utility::openOwnFileAfresh(iniFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    std::string bytes;
    if (!file || !readWhole(file.get(), bytes)) {
        writeLog(kFn, __LINE__, L"setting %s not written: %s %d", write.key.c_str(), iniFile.c_str(),
                 static_cast<int>(::GetLastError()));
        return;
    }
    if (utility::isWideProfile(bytes)) {
        file.reset();
        // Wide text stays wide. The profile call takes a UTF-8 value through the ANSI code page, as the
        // emulator has read such a file until now.
        std::wstring value = write.value;
        if (write.utf8) {
            const std::string utf8 = utility::toUtf8(write.value);
            value = utility::multiByteToWide(utf8.c_str(), static_cast<int>(utf8.size()), CP_ACP);
        }
        ::WritePrivateProfileStringW(kSection, write.key.c_str(), value.c_str(), iniFile.c_str());
        return;
    }
    // The profile call would take the whole file through the ANSI code page and back: under a double-byte
    // code page UTF-8 bytes already in it, and the value's own, would come back changed.
    const std::string value = write.utf8 || utility::isUtf8Profile(bytes)
                                  ? utility::toUtf8(write.value)
                                  : utility::wideToMultiByte(write.value.c_str(), static_cast<int>(write.value.size()), CP_ACP);
    if (!replaceWhole(file.get(), utility::setProfileValue(bytes, "setting", utility::toUtf8(write.key), value))) {
        writeLog(kFn, __LINE__, L"setting %s not written: %s %d", write.key.c_str(), iniFile.c_str(),
                 static_cast<int>(::GetLastError()));
    }
}
