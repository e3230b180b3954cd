// Readers of the player configuration and per-openid documents, and the browser download address.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/GameAddOn.h"
#include "model/PlayerConfig.h"
#include "model/PresentationSettings.h"

// Installer that Windows 7 gets for QXPlayer9 whatever the document says, on the download server.
constexpr wchar_t kWin7InstallerPath[] = L"/download/tolmira9/qxinst_9.2.3.2.exe";
constexpr wchar_t kWin7InstallerVersion[] = L"0900020302";
constexpr wchar_t kWin7InstallerDisplayVersion[] = L"9.2.3.2";

// Whether a configuration's "ver" can name files in the install folder (the cached installer, the
// segment-count file): ASCII letters, digits, '.', '-' and '_', at most 64 of them, never "..". An
// empty text names nothing and passes.
bool isVersionText(const std::wstring& text);

// Documents are a few kilobytes; a larger text than this is not read as one.
constexpr size_t kMaxDocumentBytes = 4 * 1024 * 1024;

// Applies the configuration document to the record of the given variant and to the QX5 entry;
// members that are missing or of another type, and a "ver" that is no version text, leave their
// fields as they are. False, with both untouched, when the text is not a JSON object. Fills no
// spare address: see fillSpareUrl.
bool readPlayerConfig(const std::string& text, int variant, bool isWin7, const std::wstring& win7InstallerAddress,
                      PlayerConfig& config, PlayerConfig& qx5Entry);
// After every fetch the spare address is the download address when the server gave none.
void fillSpareUrl(PlayerConfig& config);

// Fills the settings from the per-openid document (UTF-8); false when it is not a JSON object.
bool readPresentationSettings(const std::string& text, PresentationSettings& settings);
// Appends the entries of its "result" array that name a download, a game id or a package.
// False when the text is not a JSON object.
bool readGameAddOns(const std::string& text, std::vector<GameAddOn>& addOns);

// Address offered for a download in the browser: the spare address, else the download address,
// else defaultAddress, tagged with the openid so that the downloaded file carries it in its name.
std::wstring browserDownloadAddress(const std::wstring& spareUrl, const std::wstring& downloadUrl,
                                    const std::wstring& defaultAddress, const std::wstring& openId);
