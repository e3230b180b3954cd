// One value of a profile (INI) file inside a held folder, written through the folder's handle.
#include "utility/ProfileFile.h"

#include "utility/FileHandle.h"
#include "utility/IniText.h"

namespace utility {

namespace {

// Profile files are small; anything larger is not one of ours and is not carried along.
constexpr DWORD kMaxProfileBytes = 1048576;

std::string currentBytes(const ufile::HeldFolder& folder, const std::wstring& name) {
    FileHandle file;
    if (!file.openReadIn(folder, name) || ufile::isLinkedHandle(file.get()) || file.size() > kMaxProfileBytes) return {};
    std::string bytes(file.size(), '\0');
    if (!bytes.empty() && file.read(&bytes[0], file.size()) != file.size()) return {};
    return bytes;
}

}  // namespace

bool writeProfileValueIn(const ufile::HeldFolder& folder, const std::wstring& name, const std::wstring& section,
                         const std::wstring& key, const std::wstring& value) {
    bool unicode = false;
    const std::wstring text = iniTextOf(currentBytes(folder, name), unicode);
    const std::string bytes = iniBytesOf(iniWithValue(text, section, key, value), unicode);
    if (replaceFileIn(folder, name, name + L".new", bytes)) return true;
    // Without a copy the value is still better written in place than not at all.
    FileHandle file;
    if (!file.createIn(folder, name)) return false;
    return bytes.empty() || file.write(bytes.data(), static_cast<DWORD>(bytes.size()));
}

}  // namespace utility
