// Readers of the player configuration and per-openid documents, and the browser download address.
#include "model/PlayerConfigReader.h"

#include <windows.h>

#include "app/ProductProfile.h"
#include "model/JsonMembers.h"
#include "utility/ustring.h"

namespace {

using rapidjson::Value;
using json::member;
using json::parseObject;
using json::readIntegerFlag;
using json::readText;

// A string member as a flag: only the text "1" means yes.
bool readOneFlag(const Value& object, const char* name) {
    std::wstring text;
    // A missing member counts as no, and so does a text such as "true".
    return readText(object, name, text) && text == L"1";
}

void readEntry(const Value& entry, PlayerConfig& config) {
    // The version becomes part of file names that the elevated process writes and deletes.
    std::wstring version;
    // Read into a local first, so a refused version leaves the one already in config.
    if (readText(entry, "ver", version) && isVersionText(version)) config.version = version;
    readText(entry, "vershow", config.displayVersion);
    readText(entry, "url", config.downloadUrl);
    readText(entry, "url_spare", config.spareUrl);
}

// QX5 has no case here and would get "ruv", so readPlayerConfig must handle that variant before it
// asks for a name.
const char* entryName(int variant) {
    switch (variant) {
        case kVariantQX4:
            return "ruv4";
        case kVariantQX64:
            return "ruv64";
        case kVariantQX9:
            return "ruv9";
        case kVariantQX5_64:
            return "ruv5(64)";
        default:
            return "ruv";
    }
}

}  // namespace

// Letters are compared by explicit ranges, so accented letters and other scripts' digits fail, as
// do slashes, colons and spaces. "9.2.3-b_1" passes, while "9..2" is refused.
bool isVersionText(const std::wstring& text) {
    constexpr size_t kMaxLength = 64;
    if (text.size() > kMaxLength || text.find(L"..") != std::wstring::npos) return false;
    for (wchar_t c : text) {
        bool letterOrDigit = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        if (!letterOrDigit && c != L'.' && c != L'-' && c != L'_') return false;
    }
    return true;
}

bool readPlayerConfig(const std::string& text, int variant, bool isWin7, const std::wstring& win7InstallerAddress,
                      PlayerConfig& config, PlayerConfig& qx5Entry) {
    rapidjson::Document doc;
    if (!parseObject(text, doc)) return false;

    const Value* qx5 = member(doc, "ruv5");
    // Read for every variant, because the caller keeps the QX5 entry beside its own record.
    if (qx5 != nullptr && qx5->IsObject()) readEntry(*qx5, qx5Entry);

    if (variant == kVariantQX5) {
        // The whole record is copied, so a field this document leaves out takes what qx5Entry
        // already held, not what config held.
        config = qx5Entry;
    } else if (variant == kVariantQX9 && isWin7) {
        // Windows 7 stays on the last QXPlayer9 release that supports it.
        config.downloadUrl = win7InstallerAddress;
        // Both addresses are set alike, so no spare address from the document can bring in a
        // different installer than the pinned version names.
        config.spareUrl = win7InstallerAddress;
        config.version = kWin7InstallerVersion;
        config.displayVersion = kWin7InstallerDisplayVersion;
    } else {
        const Value* entry = member(doc, entryName(variant));
        if (entry != nullptr && entry->IsObject()) readEntry(*entry, config);
    }
    return true;
}

void fillSpareUrl(PlayerConfig& config) {
    // Must run after the document has been read, or the copied address could be taken for a spare
    // one the server gave. With both empty, it stays empty.
    if (config.spareUrl.empty()) config.spareUrl = config.downloadUrl;
}

// Each setting is read on its own, so one that is absent does not disturb the others and the
// defaults in the structure remain.
bool readPresentationSettings(const std::string& text, PresentationSettings& settings) {
    rapidjson::Document doc;
    if (!parseObject(text, doc)) return false;
    readText(doc, "launch_h", settings.launchH);
    readText(doc, "launch_V", settings.launchV);
    readText(doc, "title", settings.title);
    readText(doc, "runapp", settings.runApp);
    readText(doc, "qqlink", settings.qqLink);
    readText(doc, "shortcutname", settings.shortcutName);
    readText(doc, "shortcuturl", settings.shortcutUrl);
    readText(doc, "heapsize", settings.heapSize);
    readIntegerFlag(doc, "ad", settings.adShown);
    readIntegerFlag(doc, "cleanmodel", settings.cleanMode);
    readIntegerFlag(doc, "runappstore", settings.runAppStore);
    const Value* root = member(doc, "root");
    // Handled apart from the flags above because a missing or non-boolean "root" must leave the
    // third state, Unset, as it is.
    if (root != nullptr && root->IsBool()) settings.root = root->GetBool() ? RootSetting::Enabled : RootSetting::Disabled;
    return true;
}

bool readGameAddOns(const std::string& text, std::vector<GameAddOn>& addOns) {
    rapidjson::Document doc;
    if (!parseObject(text, doc)) return false;
    const Value* result = member(doc, "result");
    // A valid document without a "result" array is a success that adds nothing; entries already in
    // addOns are never cleared.
    if (result == nullptr || !result->IsArray()) return true;
    for (const Value& element : result->GetArray()) {
        if (!element.IsObject()) continue;
        GameAddOn addOn;
        // Set before "gamename" is read, so an entry without one is still called "app".
        addOn.name = L"app";
        readText(element, "app_download_url", addOn.downloadUrl);
        readText(element, "app_package_name", addOn.packageName);
        readText(element, "gamename", addOn.name);
        readText(element, "game_slt_url", addOn.pictureUrl);
        readText(element, "resolution", addOn.resolution, CP_ACP);
        readText(element, "gameid", addOn.gameId, CP_ACP);
        addOn.xapk = readOneFlag(element, "xapk");
        addOn.fromAppStore = readOneFlag(element, "from_appstore");
        // A name or picture alone gives nothing to install or look up. An entry with only
        // "gamename" is dropped, while one with only "gameid" is kept.
        if (!addOn.downloadUrl.empty() || !addOn.gameId.empty() || !addOn.packageName.empty()) {
            addOns.push_back(addOn);
        }
    }
    return true;
}

// For "/a/qx_1.exe?x=1" and openid 42 the result is "/a/qx_1.exe?x=1&n=qx-1_qx_42_qx.exe". Without
// an openid the chosen address is returned unchanged.
std::wstring browserDownloadAddress(const std::wstring& spareUrl, const std::wstring& downloadUrl,
                                    const std::wstring& defaultAddress, const std::wstring& openId) {
    std::wstring base = !spareUrl.empty() ? spareUrl : !downloadUrl.empty() ? downloadUrl : defaultAddress;
    if (openId.empty()) return base;
    // The query is split off first, so a slash inside it cannot be taken for the start of the file
    // name.
    size_t questionMark = base.find(L'?');
    std::wstring address = base.substr(0, questionMark);
    std::wstring query = questionMark == std::wstring::npos ? std::wstring() : base.substr(questionMark);
    size_t slash = address.rfind(L'/');
    std::wstring fileName = slash == std::wstring::npos ? address : address.substr(slash + 1);
    // Without ".exe" in the name, find returns npos and the whole name becomes the stem.
    std::wstring stem = fileName.substr(0, fileName.find(L".exe"));
    for (wchar_t& c : stem) {
        // Underscores separate the parts of the tag, so those in the stem become hyphens; the
        // address itself keeps its own.
        if (c == L'_') c = L'-';
    }
    return address + query + (query.empty() ? L"?" : L"&") + L"n=" + stem + L"_qx_" + openId + L"_qx.exe";
}
