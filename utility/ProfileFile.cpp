// One value of a profile (INI) file inside a held folder, written through the folder's handle.
#include "utility/ProfileFile.h"

#include "utility/FileHandle.h"
#include "utility/IniText.h"
#include "utility/ProfileBytes.h"
#include "utility/ustring.h"

namespace utility {

namespace {

// Profile files are small; a larger one is not rewritten, rather than cut.
constexpr DWORD kMaxProfileBytes = 1048576;

}  // namespace

bool readProfileBytesIn(const ufile::HeldFolder& folder, const std::wstring& name, std::string& bytes) {
    bytes.clear();
    FileHandle file;
    if (!file.openReadIn(folder, name)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (ufile::isLinkedHandle(file.get())) return true;
    if (file.size() > kMaxProfileBytes) return false;
    bytes.assign(file.size(), '\0');
    return bytes.empty() || file.read(&bytes[0], file.size()) == file.size();
}

bool writeProfileValueIn(const ufile::HeldFolder& folder, const std::wstring& name, const std::wstring& section,
                         const std::wstring& key, const std::wstring& value, bool wide) {
    bool unicode = false;
    std::string current;
    if (!readProfileBytesIn(folder, name, current)) return false;
    std::wstring text = iniTextOf(current, unicode);
    if (wide && !unicode) {
        if (isUtf8Profile(current)) text = fromUtf8(current.substr(3));
        unicode = true;
    }
    const std::string bytes = iniBytesOf(iniWithValue(text, section, key, value), unicode);
    if (replaceFileIn(folder, name, name + L".new", bytes)) return true;
    // Without a copy the value is still better written in place than not at all.
    FileHandle file;
    if (!file.createIn(folder, name)) return false;
    return bytes.empty() || file.write(bytes.data(), static_cast<DWORD>(bytes.size()));
}

}  // namespace utility
