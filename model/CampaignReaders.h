// Readers of the "cn" per-campaign document and of the mini-game and game-id replies, and the two request bodies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/GameAddOn.h"
#include "model/PresentationSettings.h"

// Why a "cn" document was not read; each has its log line.
enum class CampaignRead { Read, NotObject, NoData, DataNotObject };

// The "cn" document's object "data": its presentation members into the settings, one entry ("app",
// from the app store unless it names a download address) appended when it names a package, and its
// package into the launch parameter. Members of another type are ignored one by one.
CampaignRead readCampaignDocument(const std::string& text, PresentationSettings& settings,
                                  std::vector<GameAddOn>& addOns, std::wstring& package);

// The mini-game reply's "data": "icon" and "gameName". False when the reply is no object with an object "data".
bool readMiniGameReply(const std::string& text, PresentationSettings& settings);

// The game-id reply's "data": "icon" (shortcut icon and game picture), "gameName" (shortcut name),
// "appPackageName" (the launch parameter and the package to run) and "appDownloadUrl". False when the
// reply is no object with an object "data".
bool readCustomGameReply(const std::string& text, PresentationSettings& settings, std::wstring& package,
                         std::wstring& downloadUrl);

// {"openId": <number>, "appId": <package>} and {"id": <number>}, as UTF-8 JSON.
std::string miniGameRequestBody(int64_t openId, const std::wstring& package);
std::string customGameRequestBody(int64_t gameId);
