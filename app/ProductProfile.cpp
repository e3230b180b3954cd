// The product profile: fixed names per emulator variant and market.
#include "app/ProductProfile.h"

ProductProfile& ProductProfile::instance() {
    static ProductProfile profile;
    return profile;
}

std::string ProductProfile::getRegistryKey() const {
    switch (m_variant) {
        case kVariantQX4:
        case kVariantQX5:
            return "Software\\tolmira\\QXPlayer";
        case kVariantQX64:
        case kVariantQX5_64:
            return "Software\\tolmira\\QXPlayer64";
        case kVariantQX9:
            return "Software\\tolmira\\QXPlayer9";
        default:
            return "Software\\Wendamar2\\ruvarevo";
    }
}

std::wstring ProductProfile::getInstallerPath(const std::wstring& folder, const std::wstring& version) const {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += m_language == L"cn" ? L"qxinst_" : L"QXPlayer_";
    return path + version + L".exe";
}
