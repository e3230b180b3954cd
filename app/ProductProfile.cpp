// The product profile: fixed names per emulator variant and market.
#include "app/ProductProfile.h"

#include <windows.h>

#include "net/ServiceAddresses.h"
#include "utility/ProfileFile.h"
#include "utility/ufile.h"

namespace {

struct VariantNames {
    const wchar_t* mainlandName;
    const wchar_t* otherName;
    const wchar_t* installerSuffix;  // between "/download/release/qxinst" and ".exe"
    const char* registryKey;
    const wchar_t* shortcutName;
};

// Indexed by variant. Outside the mainland, QXPlayer5 and QXPlayer5(64) have no names of their own
// and take those of QXPlayer3.
const VariantNames kVariants[] = {
    {L"QXPlayer3", L"QXPlayer3.0", L"3.0", "Software\\Wendamar2\\ruvarevo", L""},
    {L"QXPlayer4", L"QXPlayer4.0", L"4.0", "Software\\tolmira\\QXPlayer", L"\u9752\u69d0\u6a21\u62df\u5668.lnk"},
    {L"QXPlayer64", L"QXPlayer64", L"64", "Software\\tolmira\\QXPlayer64", L"\u9752\u69d0\u6a21\u62df\u566864.lnk"},
    {L"QXPlayer9", L"QXPlayer9", L"9.0", "Software\\tolmira\\QXPlayer9", L"\u9752\u69d0\u6a21\u62df\u56689.lnk"},
    {L"QXPlayer4", L"QXPlayer3.0", L"5.0", "Software\\tolmira\\QXPlayer", L"\u9752\u69d0\u6a21\u62df\u56685.lnk"},
    {L"QXPlayer64", L"QXPlayer3.0", L"5(64)", "Software\\tolmira\\QXPlayer64", L"\u9752\u69d0\u6a21\u62df\u566864.lnk"},
};

// Markets with a regional start page and a window-text file of their own (besides "cn" and "tw").
const wchar_t* const kRegionalMarkets[] = {L"kr", L"vn", L"th", L"ru", L"pt", L"id",
                                           L"es", L"fr", L"jp", L"ar", L"fa"};

bool isRegionalMarket(const std::wstring& code) {
    for (const wchar_t* market : kRegionalMarkets) {
        if (code == market) return true;
    }
    return false;
}

constexpr wchar_t kRememberedSection[] = L"playerVersion";

}  // namespace

ProductProfile& ProductProfile::instance() {
    static ProductProfile profile;
    return profile;
}

int ProductProfile::tableVariant() const { return m_variant >= 1 && m_variant <= 5 ? m_variant : 0; }

std::wstring ProductProfile::getProductName() const {
    const VariantNames& names = kVariants[tableVariant()];
    return isMainland() ? names.mainlandName : names.otherName;
}

std::wstring ProductProfile::getDefaultSubFolder() const {
    return (isMainland() ? L"tolmira\\" : L"QXPlayer\\") + getProductName() + L"\\";
}

std::wstring ProductProfile::getConfigAddress() const { return serviceUrl(Service::Resource, servicepath::kConfig); }

std::wstring ProductProfile::getInstallerAddress() const {
    return serviceUrl(Service::Resource, std::wstring(servicepath::kInstallerPrefix) +
                                             kVariants[tableVariant()].installerSuffix + L".exe");
}

std::wstring ProductProfile::getHomePage() const {
    if (m_language == L"cn") return serviceUrl(Service::WebMainland, servicepath::kStartPage);
    if (m_language == L"tw") return serviceUrl(Service::WebTaiwan, servicepath::kStartPage);
    if (isRegionalMarket(m_language)) return regionalHomePage(m_language);
    return serviceUrl(Service::WebIntl, servicepath::kStartPage);
}

std::string ProductProfile::getRegistryKey() const { return kVariants[tableVariant()].registryKey; }

std::wstring ProductProfile::getShortcutName() const { return kVariants[tableVariant()].shortcutName; }

std::wstring ProductProfile::getLanguageFile() const {
    bool known = m_language == L"cn" || m_language == L"tw" || isRegionalMarket(m_language);
    return L"language\\downloader_" + (known ? m_language : std::wstring(L"en")) + L".xml";
}

std::wstring ProductProfile::getOpenIdConfigAddress(const std::wstring& openId, const std::wstring& package) const {
    // The package comes from the executable's name: encoded, it cannot add or cut parameters.
    if (isMainland()) {
        return serviceUrl(Service::Cdn, servicepath::kOpenIdConfigPrefix + encodeAddressValue(openId) + L".data");
    }
    std::wstring query = L"?openid=" + encodeAddressValue(openId);
    if (!package.empty()) query += L"&packageName=" + encodeAddressValue(package);
    return serviceUrl(Service::Api, servicepath::kProperties + query);
}

std::wstring ProductProfile::getInstallerPath(const std::wstring& folder, const std::wstring& version) const {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += isMainland() ? L"qxinst_" : L"QXPlayer_";
    return path + version + L".exe";
}

std::wstring ProductProfile::rememberedPathFile() const {
    if (!m_rememberedPathFile.empty()) return m_rememberedPathFile;
    std::wstring appData = utility::ufile::getAppDataFolder(false);
    // Without the user's folder there is no file: a bare "\downloader\..." would land on the
    // current drive's root.
    if (appData.empty()) return {};
    return appData + L"\\downloader\\downloading.ini";
}

void ProductProfile::setSettingsFolder(const utility::ufile::HeldFolder& folder) { m_settingsFolder = folder; }

void ProductProfile::saveRememberedPath(const std::wstring& folder) const {
    const std::wstring file = rememberedPathFile();
    if (file.empty() || loadRememberedPath() == folder) return;
    // The file's folder is the user's: the file is changed through the folder's handle, the one the
    // process holds for its life when that is the file's, else one held for this save. Rewritten in
    // place, the file would be empty for a moment, and a process ended then (a crash, a user ending the
    // task) would lose every folder in it, and the next start the part files of its download: the change
    // goes into a copy that replaces the file whole.
    const std::wstring parent = utility::ufile::getParentFolder(file);
    utility::ufile::FolderChain chain;
    utility::ufile::HeldFolder held = m_settingsFolder;
    if (!held.valid() || held.path() + L"\\" != parent) {
        const std::wstring appData = utility::ufile::getAppDataFolder(true);
        const bool inAppData = m_rememberedPathFile.empty() && !appData.empty();
        if (!(inAppData ? chain.hold(appData, parent, false) : utility::ufile::holdDriveFolder(chain, parent, false))) {
            return;
        }
        held = chain.folder();
    }
    // Wide text: the ANSI code page has no form for many folder names (Chinese ones on a Western system,
    // characters beyond the BMP on any); the profile calls keep a file of wide text wide.
    utility::writeProfileValueIn(held, utility::ufile::getFileName(file, true), kRememberedSection,
                                 std::to_wstring(m_variant), folder, true);
}

std::wstring ProductProfile::loadRememberedPath() const {
    std::wstring file = rememberedPathFile();
    if (file.empty()) return {};
    wchar_t buffer[1024] = {};
    DWORD n = ::GetPrivateProfileStringW(kRememberedSection, std::to_wstring(m_variant).c_str(), L"", buffer,
                                         1024, file.c_str());
    return std::wstring(buffer, n);
}
