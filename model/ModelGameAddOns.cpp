// The game add-ons' documents: per campaign, per game id and per mini-game, and the window's pictures.
#include <windows.h>

#include "app/ProductProfile.h"
#include "model/AddOnRules.h"
#include "model/AddOnTransfers.h"
#include "model/CampaignReaders.h"
#include "model/PlayerConfigReader.h"
#include "model/WJDownloaderModel.h"
#include "net/HttpDownloader.h"
#include "net/ServiceAddresses.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace {

// A document in a log line: a log line longer than the writer's buffer would be dropped whole.
std::wstring logText(const std::string& text) { return utility::fromUtf8(text.substr(0, 4000)); }

}  // namespace

std::wstring WJDownloaderModel::artFolder() { return utility::ufile::getAppDataFolder(false) + L"\\qxdownloader"; }

// Runs on the configuration thread, once the player configuration is stored and only while
// launchMode and gameAddOns are both empty. What it learns goes into presentation and gameAddOns;
// the window hears of it only through _postGameArt.
void WJDownloaderModel::_getPackageByOpenID() {
    static const char kFn[] = "WJDownloaderModel::_getPackageByOpenID";
    if (!wantsCampaignDocument(openId) || m_configStop) return;
    writeLog(kFn, __LINE__, L"start get openid : %s 's config", openId.c_str());
    const ProductProfile& profile = ProductProfile::instance();
    const std::wstring url = profile.getOpenIdConfigAddress(openId, package);
    writeLog(kFn, __LINE__, L"url %s", url.c_str());
    // A mini-game is described by another service, so the campaign address built above is only
    // logged and the campaign document is never fetched.
    if (isMiniGamePackage(package)) {
        _getWXAppidInfo();
        return;
    }
    const std::string text = fetchDocument(*m_configHttp, url, &m_configStop);
    writeLog(kFn, __LINE__, L"get config sucess %s", logText(text).c_str());
    // An empty text, as after a failed or stopped fetch, leaves presentation and gameAddOns as
    // they were. The picture steps below still run, on whatever presentation already holds.
    if (!text.empty()) {
        if (profile.getLanguage() == L"cn" || profile.getLanguage() == L"qx") {
            _initAppInfoForCN(text);
        } else {
            readGameAddOns(text, gameAddOns);
            readPresentationSettings(text, presentation);
        }
    }
    writeLog(kFn, __LINE__, L"package is %s", package.c_str());
    // A stop that came during the transfer ends the work here, before any picture is begun.
    if (m_configStop) return;

    // The background has priority: once it is on disk the return skips the icon, so the window
    // gets one or the other. If its download fails, control falls through to the icon.
    if (!presentation.installBgUrl.empty()) {
        writeLog(kFn, __LINE__, L"start download bg %s", presentation.installBgUrl.c_str());
        const std::wstring file = _downloadArt(presentation.installBgUrl, L"_bg.jpg");
        if (!file.empty()) {
            _postGameArt(file, L"", L"");
            return;
        }
    }
    if (!presentation.gamePictureUrl.empty() && !presentation.shortcutName.empty()) {
        const std::wstring file = _downloadArt(presentation.gamePictureUrl, L"_icon.png");
        if (!file.empty()) _postGameArt(L"", file, presentation.shortcutName);
    }
}

// Reads the cn and qx form of the campaign document, where one reader fills both presentation and
// gameAddOns. The outcome is only logged: the caller goes on to the pictures after a failed read
// too.
void WJDownloaderModel::_initAppInfoForCN(const std::string& text) {
    static const char kFn[] = "WJDownloaderModel::_initAppInfoForCN";
    writeLog(kFn, __LINE__, L"calc json");
    switch (readCampaignDocument(text, presentation, gameAddOns, package)) {
        case CampaignRead::NotObject:
            writeLog(kFn, __LINE__, L"not object");
            return;
        case CampaignRead::NoData:
            writeLog(kFn, __LINE__, L"no data");
            return;
        case CampaignRead::DataNotObject:
            writeLog(kFn, __LINE__, L"data is not object");
            return;
        case CampaignRead::Read:
            break;
    }
    writeLog(kFn, __LINE__, L"ad suport %d", presentation.adShown ? 1 : 0);
    writeLog(kFn, __LINE__, L"bg: %s", presentation.installBgUrl.c_str());
    writeLog(kFn, __LINE__, L"icon: %s", presentation.shortcutUrl.c_str());
}

void WJDownloaderModel::_getWXAppidInfo() {
    static const char kFn[] = "WJDownloaderModel::_getWXAppidInfo";
    const std::string body = miniGameRequestBody(leadingNumber(openId), package);
    // The reply is read into presentation inside the callback, so the test below looks at the
    // fields themselves to learn whether there is anything to show.
    postDocument(kFn, serviceUrl(Service::MiniGame, servicepath::kMiniGameInfo), body, stopEvent(),
                 [this](const std::string& reply) { return readMiniGameReply(reply, presentation); }, &m_configStop);
    if (presentation.miniGameIcon.empty() || presentation.miniGameName.empty() || m_configStop) return;
    const std::wstring name = openId + L"_icon.png";
    // openId becomes part of a path, so the joined name is checked before the folder is held or
    // anything is written. A refusal posts nothing, not even the game's name.
    if (!isSafeFileName(name)) {
        writeLog(kFn, __LINE__, L"picture name refused: %s", name.c_str());
        return;
    }
    // Held while the picture is written: the user's folder cannot be swapped for a link meanwhile.
    utility::ufile::FolderChain held;
    if (!held.hold(utility::ufile::getAppDataFolder(true), artFolder(), true)) return;
    const std::wstring file = artFolder() + L"\\" + name;
    writeLog(kFn, __LINE__, L"start download png");
    // The callback's pause lasts at most 100 ms and ends at once when the stop event is set, so a
    // shutdown is not held up by it.
    const bool ok = downloadPicture(*m_configHttp, presentation.miniGameIcon, file, PictureFallback::Curl, [this] {
        writeLog("WJDownloaderModel::_getWXAppidInfo", __LINE__, L"use curl");
        ::WaitForSingleObject(stopEvent(), 100);
    }, &m_configStop);
    if (ok) writeLog(kFn, __LINE__, L"download sucess");
    // The name is shown even when the picture did not come.
    _postGameArt(L"", file, presentation.miniGameName);
}

void WJDownloaderModel::_getAppInfoByGameID() {
    static const char kFn[] = "WJDownloaderModel::_getAppInfoByGameID";
    const int64_t id = leadingNumber(gameId);
    // An id of zero or less ends here: no request is sent and no add-on is recorded.
    if (id <= 0 || m_configStop) return;
    std::wstring downloadUrl;
    postDocument(kFn, serviceUrl(Service::Api, servicepath::kCustomGame), customGameRequestBody(id), stopEvent(),
                 [&](const std::string& reply) { return readCustomGameReply(reply, presentation, package, downloadUrl); },
                 &m_configStop);
    // A stop skips only the picture; the add-on entry below is still built and may be added.
    if (!presentation.gamePictureUrl.empty() && !presentation.shortcutName.empty() && !m_configStop) {
        const std::wstring file = _downloadArt(presentation.gamePictureUrl, L"_icon.png");
        if (!file.empty()) _postGameArt(L"", file, presentation.shortcutName);
    }
    GameAddOn entry;
    // Without a game name the entry keeps the name every entry starts with.
    if (!presentation.shortcutName.empty()) entry.name = presentation.shortcutName;
    entry.packageName = package;
    entry.downloadUrl = downloadUrl;
    entry.gameId = gameId;
    entry.fromAppStore = launchMode == L"2";
    writeLog(kFn, __LINE__, L"download url:%s name:%s", entry.downloadUrl.c_str(), entry.name.c_str());
    // A request that brought no address does not by itself keep the entry out: a game id or a
    // package name is enough.
    if (!entry.downloadUrl.empty() || !entry.gameId.empty() || !entry.packageName.empty()) gameAddOns.push_back(entry);
}

// Returns the picture's full path, or an empty string when the name is refused, the folder cannot
// be held or the download fails; callers take empty as nothing to post. For openId 77 and the
// suffix _bg.jpg the file is 77_bg.jpg.
std::wstring WJDownloaderModel::_downloadArt(const std::wstring& url, const wchar_t* suffix) {
    const std::wstring name = openId + suffix;
    if (!isSafeFileName(name)) {
        writeLog("WJDownloaderModel::_downloadArt", __LINE__, L"picture name refused: %s", name.c_str());
        return {};
    }
    utility::ufile::FolderChain held;
    if (!held.hold(utility::ufile::getAppDataFolder(true), artFolder(), true)) return {};
    const std::wstring file = artFolder() + L"\\" + name;
    // The earlier picture of the same name is removed only once the folder is held. The hold lasts
    // until this method returns, so it covers the download too.
    if (utility::ufile::isExist(file)) utility::ufile::removeFile(file);
    return downloadPicture(*m_configHttp, url, file, PictureFallback::CurlOver5120, {}, &m_configStop) ? file : std::wstring();
}

void WJDownloaderModel::_postGameArt(const std::wstring& background, const std::wstring& icon, const std::wstring& name) {
    // The strings are captured by value because the task may run after the caller's locals are
    // gone. An empty background or icon means that picture is not part of this call, and onGameArt
    // is tested when the task runs, not when it is queued.
    _postToUi([this, background, icon, name] {
        if (onGameArt) onGameArt(background, icon, name);
    });
}
