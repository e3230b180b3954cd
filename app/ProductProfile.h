// The product profile: fixed names per emulator variant and market.
#pragma once

#include <string>

#include "utility/HeldFolder.h"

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
    // The machine identifier, kept once it was worked out.
    const std::wstring& getMachineId() const { return m_machineId; }
    void setMachineId(const std::wstring& id) { m_machineId = id; }
    void setLanguage(const std::wstring& language) { m_language = language; }

    // Product folder name of the variant, e.g. "QXPlayer9".
    std::wstring getProductName() const;
    // Default install sub-folder with its final backslash, e.g. "tolmira\QXPlayer9\".
    std::wstring getDefaultSubFolder() const;
    std::wstring getProductFamilyName() const { return L"QXPlayer"; }
    // The player configuration document on the resource server.
    std::wstring getConfigAddress() const;
    // Last-resort download address of the variant's installer.
    std::wstring getInstallerAddress() const;
    std::wstring getHomePage() const;
    // Key under HKEY_CURRENT_USER of the installed variant (ANSI, as the registry wrapper takes it).
    std::string getRegistryKey() const;
    // File name of the variant's desktop shortcut; empty for QXPlayer3, which has none.
    std::wstring getShortcutName() const;
    // Window-text file inside the skin: "language\downloader_<code>.xml".
    std::wstring getLanguageFile() const;
    // Per-openid configuration; openid and package are percent-encoded.
    std::wstring getOpenIdConfigAddress(const std::wstring& openId, const std::wstring& package) const;
    // Cached installer in folder: folder\qxinst_<version>.exe ("cn") or folder\QXPlayer_<version>.exe.
    std::wstring getInstallerPath(const std::wstring& folder, const std::wstring& version) const;

    // The install folder last chosen for this variant, kept across runs in "downloading.ini".
    // A failed write is ignored; anything missing reads as an empty text.
    void saveRememberedPath(const std::wstring& folder) const;
    std::wstring loadRememberedPath() const;
    // %APPDATA%\downloader\downloading.ini unless a test set another file.
    std::wstring rememberedPathFile() const;
    void setRememberedPathFile(const std::wstring& path) { m_rememberedPathFile = path; }
    // The settings file's folder as the process holds it for its life (the log folder); saves go through
    // its handle. Without it, each save holds the file's folder for itself.
    void setSettingsFolder(const utility::ufile::HeldFolder& folder);

private:
    // The variant as the tables see it: anything outside 1 to 5 counts as QXPlayer3.
    int tableVariant() const;
    bool isMainland() const { return m_language == L"cn"; }

    std::wstring m_language = L"cn";
    int m_variant = kVariantQX9;
    std::wstring m_machineId;
    std::wstring m_rememberedPathFile;
    utility::ufile::HeldFolder m_settingsFolder;
};
