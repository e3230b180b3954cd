// One "setting" key of the emulator's "data.ini", written as the emulator reads it.
#include "model/DataIniSettings.h"

#include <windows.h>

#include "utility/FileHandle.h"
#include "utility/ProfileBytes.h"
#include "utility/ProfileFile.h"
#include "utility/log.h"
#include "utility/ustring.h"

namespace {

constexpr char kFn[] = "WJDownloaderModel::applyCustomisation";
constexpr wchar_t kSection[] = L"setting";

}  // namespace

void writeDataIniSetting(const utility::ufile::HeldFolder& folder, const std::wstring& name, const ProfileWrite& write) {
    if (write.value.find_first_of(L"\r\n") != std::wstring::npos) {
        writeLog(kFn, __LINE__, L"setting %s refused, line break in its value", write.key.c_str());
        return;
    }
    std::string bytes;
    bool written = utility::readProfileBytesIn(folder, name, bytes);
    if (written && utility::isWideProfile(bytes)) {
        // Wide text stays wide. The profile call takes a UTF-8 value through the ANSI code page, as the
        // emulator has read such a file until now.
        std::wstring value = write.value;
        if (write.utf8) {
            const std::string utf8 = utility::toUtf8(write.value);
            value = utility::multiByteToWide(utf8.c_str(), static_cast<int>(utf8.size()), CP_ACP);
        }
        written = utility::writeProfileValueIn(folder, name, kSection, write.key, value);
    } else if (written) {
        // The profile call would take the whole file through the ANSI code page and back: under a
        // double-byte code page UTF-8 bytes already in it, and the value's own, would come back changed.
        const std::string value =
            write.utf8 || utility::isUtf8Profile(bytes)
                ? utility::toUtf8(write.value)
                : utility::wideToMultiByte(write.value.c_str(), static_cast<int>(write.value.size()), CP_ACP);
        written = utility::replaceFileIn(folder, name, name + L".new",
                                         utility::setProfileValue(bytes, "setting", utility::toUtf8(write.key), value));
    }
    if (!written) {
        writeLog(kFn, __LINE__, L"setting %s not written: %s %d", write.key.c_str(), folder.pathOf(name).c_str(),
                 static_cast<int>(::GetLastError()));
    }
}
