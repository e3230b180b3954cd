// Readers of the "cn" per-campaign document and of the mini-game and game-id replies, and the two request bodies.
#include "model/CampaignReaders.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "model/JsonMembers.h"
#include "model/LaunchRules.h"
#include "utility/ustring.h"

namespace {

using json::readText;
using rapidjson::Value;

// The object "data" of a reply, or null.
const Value* replyData(const std::string& text, rapidjson::Document& doc) {
    // The result points into doc, so the caller must keep doc alive for as long as it reads the
    // members.
    return json::parseObject(text, doc) ? json::objectMember(doc, "data") : nullptr;
}

// A package name member; any other text counts as absent.
bool readPackage(const Value& data, const char* name, std::wstring& out) {
    std::wstring text;
    // On a missing or refused name out keeps its earlier value, which lets callers pass their own
    // variables directly.
    if (!readText(data, name, text) || !isPackageName(text)) return false;
    out = text;
    return true;
}

}  // namespace

// The three failures return before any output is touched, so settings, addOns and package then
// keep what they held. After that, members are read independently, and one missing member does not
// stop the rest.
CampaignRead readCampaignDocument(const std::string& text, PresentationSettings& settings,
                                  std::vector<GameAddOn>& addOns, std::wstring& package) {
    rapidjson::Document doc;
    if (!json::parseObject(text, doc)) return CampaignRead::NotObject;
    const Value* data = json::member(doc, "data");
    if (data == nullptr) return CampaignRead::NoData;
    if (!data->IsObject()) return CampaignRead::DataNotObject;

    GameAddOn entry;
    // These defaults hold until a member replaces them.
    entry.name = L"app";
    entry.fromAppStore = true;
    if (readPackage(*data, "packageName", entry.packageName)) {
        package = entry.packageName;
        settings.runApp = entry.packageName;
    }
    readText(*data, "installFileName", entry.name);
    // An empty address does not count as one: the entry then stays an app store entry, which
    // planAfterInstall starts with a launch text instead of a package download.
    if (readText(*data, "installApkUrl", entry.downloadUrl) && !entry.downloadUrl.empty()) entry.fromAppStore = false;
    readText(*data, "playerLoadingBgV", settings.launchV);
    readText(*data, "playerLoadingBgH", settings.launchH);
    readText(*data, "startupTitle", settings.title);
    readText(*data, "desktopGameIco", settings.shortcutUrl);
    readText(*data, "desktopGamePng", settings.gamePictureUrl);
    readText(*data, "desktopGameName", settings.shortcutName);
    readText(*data, "installBg", settings.installBgUrl);
    readText(*data, "desktopWallpaper", settings.wallpaperUrl);
    readText(*data, "resolution", entry.resolution);
    // The number is kept as text because the launch texts are joined from strings.
    json::readIntegerText(*data, "gameid", entry.gameId);
    json::readIntegerFlag(*data, "cleanmodel", settings.cleanMode);
    // Starts as false, so a document without the member does not block ads. The loading pictures
    // must be read before the line that sets adShown, which tests them; pictures already in the
    // settings count as well.
    bool blockAds = false;
    json::readIntegerFlag(*data, "blockAds", blockAds);
    // A campaign with its own loading pictures shows no advertising either.
    settings.adShown = !blockAds && settings.launchH.empty() && settings.launchV.empty();
    json::readIntegerFlag(*data, "xapk", entry.xapk);
    // Without a valid package name the entry is dropped with its address, resolution and game id,
    // while the presentation settings read above remain.
    if (!entry.packageName.empty()) addOns.push_back(entry);
    return CampaignRead::Read;
}

bool readMiniGameReply(const std::string& text, PresentationSettings& settings) {
    rapidjson::Document doc;
    const Value* data = replyData(text, doc);
    // Only the object itself is required: a reply whose "data" lacks both members still gives true
    // and changes nothing.
    if (data == nullptr) return false;
    readText(*data, "icon", settings.miniGameIcon);
    readText(*data, "gameName", settings.miniGameName);
    return true;
}

bool readCustomGameReply(const std::string& text, PresentationSettings& settings, std::wstring& package,
                         std::wstring& downloadUrl) {
    rapidjson::Document doc;
    const Value* data = replyData(text, doc);
    if (data == nullptr) return false;
    // One icon serves both places. Without the member, neither address changes, so an earlier
    // campaign picture survives.
    if (readText(*data, "icon", settings.shortcutUrl)) settings.gamePictureUrl = settings.shortcutUrl;
    readText(*data, "gameName", settings.shortcutName);
    // The launch parameter and the package to run change together or not at all.
    if (readPackage(*data, "appPackageName", package)) settings.runApp = package;
    readText(*data, "appDownloadUrl", downloadUrl);
    return true;
}

std::string miniGameRequestBody(int64_t openId, const std::wstring& package) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Kept in a variable because the pointer and the length passed to the writer below must come
    // from the same living string.
    const std::string appId = utility::toUtf8(package);
    writer.StartObject();
    writer.Key("openId");
    writer.Int64(openId);
    writer.Key("appId");
    // The writer escapes quotes and backslashes, so the package cannot break the JSON. For 42 and
    // "wx1" the body is {"openId":42,"appId":"wx1"}.
    writer.String(appId.data(), static_cast<rapidjson::SizeType>(appId.size()));
    writer.EndObject();
    // Copied with its size, as the buffer ends with this function.
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string customGameRequestBody(int64_t gameId) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("id");
    // Written as a bare number without quotes: 7 gives {"id":7}.
    writer.Int64(gameId);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}
