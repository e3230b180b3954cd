// The product profile: fixed names per emulator variant and market.
#pragma once

#include <string>

enum Variant : int {
    kVariantQX3 = 0,
    kVariantQX4 = 1,
    kVariantQX64 = 2,
    kVariantQX9 = 3,
    kVariantQX5 = 4,
    kVariantQX5_64 = 5,
};

class ProductProfile {
public:
    // The process-wide profile, created on first use (the start-up thread is always first).
    static ProductProfile& instance();

    ProductProfile() = default;

    int variant() const { return m_variant; }
    void setVariant(int variant) { m_variant = variant; }
    const std::wstring& getLanguage() const { return m_language; }
    void setLanguage(const std::wstring& language) { m_language = language; }

    // Key under HKEY_CURRENT_USER of the installed variant (ANSI, as the registry wrapper takes it).
    std::string getRegistryKey() const;
    // Cached installer in folder: folder\qxinst_<version>.exe ("cn") or folder\QXPlayer_<version>.exe.
    std::wstring getInstallerPath(const std::wstring& folder, const std::wstring& version) const;

private:
    std::wstring m_language = L"cn";
    int m_variant = kVariantQX9;
};
